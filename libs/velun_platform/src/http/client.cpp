#include <mutex>
#include <thread>

#include "engine.hpp"

namespace velun_platform::http {
namespace {

// The driver looks at cancellations and limits at least this often even
// when nothing wakes it; with no request running it sleeps until woken.
constexpr std::chrono::milliseconds longest_sleep{1000};
constexpr std::chrono::milliseconds idle_sleep{30'000};

}  // namespace

struct Client::Impl {
  explicit Impl(Settings settings) : engine(std::move(settings.test), settings.idle_connection_age) {}

  detail::Engine engine;
  std::mutex inbox_mutex;
  std::vector<std::unique_ptr<detail::Transfer>> inbox;  // guarded by inbox_mutex
  bool stopping = false;                                  // guarded by inbox_mutex
  std::thread driver;

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<detail::Transfer>> arrived;
      bool stop = false;
      {
        std::lock_guard lock(inbox_mutex);
        arrived.swap(inbox);
        stop = stopping;
      }
      for (auto& t : arrived) engine.add(std::move(t));
      if (stop) return engine.end_all(detail::error(Error::Kind::shut_down, "the client was closed"));
      engine.run_once();
      engine.wait(engine.empty() ? idle_sleep : longest_sleep);
    }
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Client>, Error> Client::start(Settings settings) {
  auto impl = std::make_unique<Impl>(std::move(settings));
  if (!impl->engine.ready()) return std::unexpected(detail::error(Error::Kind::other, "the HTTP library could not be set up"));
  Impl* raw = impl.get();
  impl->driver = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Client::~Client() {
  {
    std::lock_guard lock(impl_->inbox_mutex);
    impl_->stopping = true;
  }
  impl_->engine.wake();
  if (impl_->driver.joinable()) impl_->driver.join();
}

void Client::send(Request request, std::shared_ptr<Exchange> exchange, std::stop_token stop) {
  // The checks and the proxy choice (which may ask the desktop) happen here,
  // on the caller's thread, so the driver never waits for them.
  auto t = std::make_unique<detail::Transfer>();
  t->owned = std::move(request);
  t->request = &*t->owned;
  detail::prepare(*t, impl_->engine.test());
  t->receiver = exchange.get();
  t->stop = std::move(stop);
  t->done = [exchange](Outcome outcome) { exchange->on_end(std::move(outcome)); };
  {
    std::lock_guard lock(impl_->inbox_mutex);
    if (!impl_->stopping) impl_->inbox.push_back(std::move(t));
  }
  if (t) return exchange->on_end({std::nullopt, 0, std::unexpected(detail::error(Error::Kind::shut_down, "the client was closed"))});
  impl_->engine.wake();
}

}  // namespace velun_platform::http
