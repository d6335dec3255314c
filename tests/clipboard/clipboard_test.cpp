// The clipboard under a real display: text put there through the main
// thread is read back by another client (xclip) while this process serves
// it; refused text leaves the clipboard as it was.
#include "clipboard/clipboard.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <expected>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "velun_shell/runtime.hpp"

namespace {

// The error of a result, "" when it succeeded.
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

using velun_platform::SecretText;

// Runs work on another thread while this one serves the main loop, as the
// application's main thread does for the blocking pool.
template <class Work>
auto while_serving(Work work) {
  std::optional<decltype(work())> result;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    result.emplace(work());
    done = true;
    velun_shell::post_main([] {});  // wakes the loop below
  });
  while (!done) g_main_context_iteration(nullptr, true);
  worker.join();
  return std::move(*result);
}

// What another client reads from the clipboard, served meanwhile: the text,
// or the data of another target ("TARGETS": the offered targets, one a
// line).
std::optional<std::string> read_back(const char* target = "UTF8_STRING") {
  const gchar* argv[] = {"xclip", "-o", "-selection", "clipboard", "-t", target, nullptr};
  GError* error = nullptr;
  GSubprocess* reader = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (reader == nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  struct Read {
    bool done = false;
    std::optional<std::string> text;
  } read;
  g_subprocess_communicate_utf8_async(
      reader, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<Read*>(data);
        gchar* out = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) &&
            g_subprocess_get_successful(G_SUBPROCESS(source)) && out != nullptr)
          read->text = out;
        g_free(out);
        read->done = true;
      },
      &read);
  while (!read.done) g_main_context_iteration(nullptr, true);
  g_object_unref(reader);
  return read.text;
}

class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
    gchar* xclip = g_find_program_in_path("xclip");
    const bool found = xclip != nullptr;
    g_free(xclip);
    if (!found) GTEST_SKIP() << "xclip is not installed";
  }
};

TEST_F(Clipboard, ALinkIsReadBackByAnotherClientAndOtherTextIsRefused) {
  const std::string link = "https://velun.app/s/AbCdEfGhIjKlMnOpQrStUw#key=" + std::string(42, 'k') + "A";
  const auto written = while_serving([&] {
    return velun_lib::clipboard::commands::clipboard_write(SecretText{std::string(link)});
  });
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_back(), link);
  // The link carries the file key: clipboard managers are told not to keep
  // it, and it is not offered to one to keep after the application ends.
  EXPECT_EQ(read_back("x-kde-passwordManagerHint"), "secret");
  const auto targets = read_back("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find("x-kde-passwordManagerHint\n"), std::string::npos) << *targets;
  EXPECT_EQ(targets->find("SAVE_TARGETS"), std::string::npos) << *targets;

  for (const std::string& refused : {std::string("zażółć"), std::string("link ó"), std::string("caf\xe9")}) {
    const auto result = while_serving([&] {
      return velun_lib::clipboard::commands::clipboard_write(SecretText{std::string(refused)});
    });
    EXPECT_EQ(error_of(result), "clipboard_invalid_text") << refused;
  }
  EXPECT_EQ(read_back(), link) << "nothing was written";

  const auto empty = while_serving([] { return velun_lib::clipboard::commands::clipboard_write(SecretText{}); });
  EXPECT_TRUE(empty) << "the empty text is allowed";
}

// Run in a fresh process, where no display was ever opened.
TEST(ClipboardWithoutDisplay, NothingToPutTheTextOnIsAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto result = velun_lib::clipboard::write_text(SecretText{std::string("text")},
                                                             [](std::function<void()> task) { task(); });
        std::exit(error_of(result) == "clipboard_failed" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Clipboard, ADroppedOrUnansweredTaskIsATaskFailure) {
  const auto dropped = velun_lib::clipboard::write_text(SecretText{std::string("text")}, [](std::function<void()>) {});
  EXPECT_EQ(error_of(dropped), "clipboard_task_failed");
  std::function<void()> kept;
  const auto unanswered = velun_lib::clipboard::write_text(
      SecretText{std::string("text")}, [&](std::function<void()> task) { kept = std::move(task); },
      std::chrono::milliseconds(1));
  EXPECT_EQ(error_of(unanswered), "clipboard_task_failed");
}

}  // namespace
