/*
 * Runs one program and hands back its standard output and how it ended, or a text naming the step
 * that failed. The call blocks its thread: run starts the child, then turns a private main loop
 * until the read reports back or the timer fires. Both callbacks only set fields of a Waiting on
 * run's stack, so run must see the read finish before it returns, even after the time limit. A
 * non-zero exit status is a result, not an error.
 */
#include "velun_platform/process.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>

namespace velun_platform::process {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Borrows the error without freeing it; a null one leaves the step alone, so "read" stays "read".
std::string described(std::string_view step, const GError* error) {
  std::string text(step);
  if (error != nullptr) {
    text += ": ";
    text += error->message;
  }
  return text;
}

// A private main context for this one call, made the thread's default while
// it lives, so that the call's callbacks never run on anybody else's loop.
class OwnContext {
 public:
  OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  // The pop has to come first and on the thread that pushed; the unref then drops the reference
  // from the constructor.
  ~OwnContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  OwnContext(const OwnContext&) = delete;
  OwnContext& operator=(const OwnContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

struct Waiting {
  bool done = false;
  bool timed_out = false;
  GBytes* output = nullptr;
  GError* error = nullptr;
};

// Sets done on failure too, since the loops in run wait for nothing else.
void communicated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &waiting->output, nullptr, &waiting->error);
  waiting->done = true;
}

gboolean time_up(gpointer data) {
  static_cast<Waiting*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

std::expected<Output, std::string> run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds limit) {
  if (!program.is_absolute()) return std::unexpected("not an absolute program path");
  // These pointers borrow from program and arguments, and the closing null ends the list. No shell
  // sees them, so spaces and quotes reach the child unchanged.
  std::vector<const gchar*> argv;
  argv.push_back(program.c_str());
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  // Must exist before the asynchronous read starts, because that read reports to whichever context
  // is the thread's default at that moment.
  const OwnContext context;
  GError* error = nullptr;
  const std::unique_ptr<GSubprocess, Unref> child(g_subprocess_newv(
      argv.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error));
  const GErrorPtr start_error(error);
  if (!child) return std::unexpected(described("start", error));

  Waiting waiting;
  const std::unique_ptr<GCancellable, Unref> cancel(g_cancellable_new());
  // An empty input: the tool reads end-of-file at once.
  GBytes* input = g_bytes_new(nullptr, 0);
  g_subprocess_communicate_async(child.get(), input, cancel.get(), communicated, &waiting);
  g_bytes_unref(input);
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, time_up, &waiting, nullptr);
  // Attached by hand to the private context, the one context the loop below turns.
  g_source_attach(timer, context.get());
  while (!waiting.done && !waiting.timed_out) g_main_context_iteration(context.get(), true);
  g_source_destroy(timer);
  g_source_unref(timer);

  if (!waiting.done) {
    // Killing the child may not end the read if a process it started still holds the pipe; the
    // cancel does.
    g_subprocess_force_exit(child.get());
    g_cancellable_cancel(cancel.get());
    // The cancelled read still reports back, and only then may its state go.
    while (!waiting.done) g_main_context_iteration(context.get(), true);
  }
  // The exit queries below are valid only once the child has been waited for.
  g_subprocess_wait(child.get(), nullptr, nullptr);
  const GErrorPtr read_error(waiting.error);
  std::unique_ptr<GBytes, void (*)(GBytes*)> output(waiting.output, [](GBytes* bytes) {
    if (bytes != nullptr) g_bytes_unref(bytes);
  });
  // Tested before the read error, as a cancelled read leaves one that would hide the real cause.
  if (waiting.timed_out) return std::unexpected("time limit passed");
  if (waiting.error != nullptr) return std::unexpected(described("read", waiting.error));

  Output result;
  result.exited = g_subprocess_get_if_exited(child.get());
  // A child ended by a signal has no exit status, so status keeps its initial value.
  if (result.exited) result.status = g_subprocess_get_exit_status(child.get());
  if (output) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(output.get(), &size));
    if (data != nullptr) result.standard_output.assign(data, size);
  }
  return result;
}

}  // namespace velun_platform::process
