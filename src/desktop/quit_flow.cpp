// The quit protocol around the decision: run events, the question to the
// page and its answer, the system's termination requests and the finish.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "assistant/assistant.hpp"
#include "desktop/desktop.hpp"
#include "desktop/passkey/passkey.hpp"
#include "download_storage/download_storage.hpp"
#include "events/events.hpp"
#include "transfer/transfer.hpp"

namespace velun_lib::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// Fetches a state the quit protocol cannot do without. A missing state ends the process instead of
// returning null, so callers use the result unchecked.
template <class T>
std::shared_ptr<T> required(velun_shell::AppHandle& app, const char* name) {
  auto state = app.states().state<T>();
  if (!state) {
    std::fprintf(stderr, "[WARN] Obsługa pulpitu Velun: the state %s is not registered\n", name);
    std::abort();  // a programming error: run registers every state
  }
  return state;
}

// The running work as the application's states hold it.
class StateWork final : public quit::Work {
 public:
  // TransferWork, Transfers and Assistant must be registered by now. The storage is looked up
  // without required, so storage_ may be null and has to be checked at each use; an object made
  // before the storage is registered goes on seeing none.
  explicit StateWork(velun_shell::AppHandle& app)
      : marked_(required<transfer::TransferWork>(app, "TransferWork")),
        transfers_(required<transfer::Transfers>(app, "Transfers")),
        assistant_(required<assistant::Assistant>(app, "Assistant")),
        storage_(app.states().state<download_storage::DownloadStorage>()) {}

  bool work_marked() override { return marked_->is_running(); }
  std::expected<bool, std::string> transfers_running() override { return transfers_->is_running(); }
  bool assistant_active() override { return assistant_->busy(); }
  // Before the storage is opened no temporary can exist.
  bool temporaries_empty() override { return !storage_ || storage_->journal()->is_empty(); }
  void close_transfers() override { transfers_->set_closing(); }
  std::expected<void, std::string> cancel_transfers() override { return transfers_->cancel_all(); }
  std::uint64_t live_transfers() override { return transfers_->running(); }

 private:
  std::shared_ptr<transfer::TransferWork> marked_;
  std::shared_ptr<transfer::Transfers> transfers_;
  std::shared_ptr<assistant::Assistant> assistant_;
  std::shared_ptr<download_storage::DownloadStorage> storage_;
};

void warn_desktop(const std::string& error) { std::fprintf(stderr, "[WARN] Obsługa pulpitu Velun: %s\n", error.c_str()); }

// Carries out the second half of a decision. A value of then other than Finish or Ask starts
// nothing.
void follow(velun_shell::AppHandle& app, const quit::Decision& decision, std::string_view main_window) {
  if (decision.then == quit::Decision::Then::Finish) finish_exit(app);
  if (decision.then == quit::Decision::Then::Ask) start_question(app, decision, main_window);
}

void on_exit_request(velun_shell::AppHandle& app, velun_shell::RunEvent& event, std::string_view main_window) {
  auto record = required<quit::ExitRecord>(app, "ExitRecord");
  auto desktop = required<Desktop>(app, "Desktop");
  StateWork work(app);
  const auto decision = quit::decide_exit(*record, desktop->quit, work, Clock::now(), event.exit_code);
  // prevent and then are applied independently: the request can be held back whether or not a
  // question or the finish follows.
  if (decision.prevent) event.prevent_exit();
  follow(app, decision, main_window);
}

// The system's request to end: answered now with the stored code, or held.
std::optional<int> on_termination(velun_shell::AppHandle& app, std::string_view main_window) {
  auto record = required<quit::ExitRecord>(app, "ExitRecord");
  auto desktop = required<Desktop>(app, "Desktop");
  StateWork work(app);
  const auto decision = quit::decide_termination(*record, desktop->quit, work, Clock::now());
  if (!decision.later) return record->exit_code();
  // Set before the question goes out, so that even an immediate answer finds the flag and
  // reply_termination can pass it on to the system.
  desktop->termination_pending.store(true);
  // start_question returns at once unless then is Ask, so the question's number is wrapped in a
  // Decision that says so.
  if (decision.ask) start_question(app, {true, quit::Decision::Then::Ask, decision.question}, main_window);
  return std::nullopt;
}

// A deep link of the browser's passkey confirmation: its code goes to the
// page while the confirmation is pending, and the window comes forward.
void deliver_passkey(velun_shell::AppHandle& app, const std::string& url, std::string_view main_window) {
  auto confirmations = app.states().state<passkey::Confirmations>();
  if (!confirmations) return;
  auto code = confirmations->complete(url, Clock::now());
  // A link that completes no confirmation is dropped silently, and the window is not brought
  // forward for it.
  if (!code) return;
  (void)app.emit_to(std::string(main_window), events::desktop_passkey_complete, "\"" + *code + "\"");
  (void)show_main(app, main_window);
}

void install_termination(velun_shell::AppHandle& app, std::string_view main_window) {
  // The handler is called long after this function has returned, so it owns a copy of the window's
  // name instead of keeping the view.
  auto installed = app.install_termination(
      [window = std::string(main_window)](velun_shell::AppHandle& handle) { return on_termination(handle, window); });
  if (!installed) {
    std::fprintf(stderr, "[WARN] Nie udało się podłączyć obsługi zakończenia sesji: %s\n", installed.error().c_str());
  }
}

}  // namespace

// Needs the same registered states as StateWork's constructor, and aborts like it when one is
// missing.
bool native_running(velun_shell::AppHandle& app) {
  StateWork work(app);
  return quit::native_running(work);
}

void start_question(velun_shell::AppHandle& app, const quit::Decision& decision, std::string_view main_window) {
  if (decision.then != quit::Decision::Then::Ask) return;
  // A window that cannot be shown is only warned about; the question is sent all the same.
  if (auto shown = show_main(app, main_window); !shown) warn_desktop(shown.error());
  // The payload is the question's number as text, so question 7 travels as "7". The reply command
  // takes such a number as request_id and hands it to quit::answer.
  if (!app.emit(events::desktop_quit, std::to_string(decision.question))) {
    warn_desktop("the event \"desktop://quit\" could not be sent");
  }
}

bool reply_termination(velun_shell::AppHandle& app, bool accept) {
  auto desktop = required<Desktop>(app, "Desktop");
  // exchange reads and clears the flag in one step. The finish, a refusal and a page load can all
  // get here, perhaps on different threads, and a held request must be answered just once; the
  // others get false.
  if (!desktop->termination_pending.exchange(false)) return false;
  auto record = required<quit::ExitRecord>(app, "ExitRecord");
  app.reply_termination(accept, record->exit_code());
  return true;
}

void finish_exit(velun_shell::AppHandle& app) {
  auto record = required<quit::ExitRecord>(app, "ExitRecord");
  // Several paths lead here, from an exit request as well as from the page's answer. The steps
  // below run only for a call that begin_exit lets through.
  if (!record->begin_exit()) return;
  auto desktop = required<Desktop>(app, "Desktop");
  // Shared with the task below, which goes on after this function has returned and still needs the
  // states.
  auto work = std::make_shared<StateWork>(app);
  // Closing comes first, so that the cancel already finds the transfers marked as closing.
  work->close_transfers();
  // A failed cancel does not stop the exit: it is logged, and the wait below still runs with its
  // limit.
  if (auto cancelled = work->cancel_transfers(); !cancelled) {
    std::fprintf(stderr, "[WARN] Nie udało się zatrzymać transferów: %s\n", cancelled.error().c_str());
  }
  // Worked out before the task is queued, from the time at which the finish began.
  const auto limit = quit::wait_limit(desktop->quit, Clock::now());
  // The wait sleeps: it runs on the blocking pool, never on the main thread.
  app.runtime().spawn_blocking_raw([&app, work, record, limit] {
    quit::wait(*work, limit, [] { return Clock::now(); }, [](auto pause) { std::this_thread::sleep_for(pause); });
    // Confirmed before either way of ending below, so that whatever consults the record from then
    // on finds the exit confirmed.
    record->confirm_exit();
    // A held termination is answered with the stored code, and app.exit is then not called.
    // Without one the exit is posted to the main thread, since this code runs on the pool.
    if (reply_termination(app, true)) return;
    velun_shell::post_main([&app, record] { app.exit(record->exit_code()); });
  });
}

std::expected<void, std::string> desktop_quit_reply(velun_shell::AppHandle& app, Desktop& desktop,
                                                    quit::ExitRecord&, std::uint64_t request_id, bool accepted) {
  // An answer may set neither finish nor refused; then nothing happens here. The command reports
  // success in every case.
  const auto answer = quit::answer(desktop.quit, request_id, accepted);
  if (answer.finish) finish_exit(app);
  if (answer.refused) reply_termination(app, false);
  return {};
}

void on_page_load(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::PageLoad& load,
                  std::string_view main_window) {
  // The end of a load is skipped: the question lapses at an earlier phase, and lapsing again at
  // Finished could hit one that the new page has just been asked.
  if (window.label() != main_window || load.phase == velun_shell::PageLoad::Phase::Finished) return;
  // Looked up without required: a page that loads while no Desktop state is registered is simply
  // ignored.
  auto desktop = app.states().state<Desktop>();
  // The page that was asked is gone: its question lapses as refused, and
  // the page that comes next is asked again at the next request.
  if (desktop && quit::lapse(desktop->quit)) reply_termination(app, false);
}

void on_run_event(velun_shell::AppHandle& app, velun_shell::RunEvent& event, std::string_view main_window) {
  using Kind = velun_shell::RunEvent::Kind;
  if (event.kind == Kind::Opened) {
    for (const auto& url : event.urls) deliver_passkey(app, url, main_window);
  }
  if (event.kind == Kind::ExitRequested) on_exit_request(app, event, main_window);
  if (event.kind == Kind::Ready) install_termination(app, main_window);
  if (event.kind == Kind::Reopen) {
    if (auto shown = show_main(app, main_window); !shown) warn_desktop(shown.error());
  }
}

}  // namespace velun_lib::desktop
