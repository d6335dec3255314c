#include "engine.hpp"

namespace velun_platform::http {

Outcome perform(const Request& request, Receiver& receiver, std::stop_token stop, const TestNetwork& test) {
  // An engine of its own: the connection ends with the request, and a
  // cancelled token wakes the wait at once.
  detail::Engine engine(test, std::nullopt);
  std::optional<Outcome> outcome;
  auto transfer = std::make_unique<detail::Transfer>();
  transfer->request = &request;
  detail::prepare(*transfer, engine.test());
  transfer->receiver = &receiver;
  transfer->stop = std::move(stop);
  transfer->done = [&outcome](Outcome ended) { outcome = std::move(ended); };
  engine.add(std::move(transfer));
  while (!outcome) {
    engine.run_once();
    if (outcome) break;
    engine.wait(std::chrono::seconds(1));
  }
  return std::move(*outcome);
}

}  // namespace velun_platform::http
