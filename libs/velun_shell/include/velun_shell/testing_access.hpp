#pragma once
// Test flavour only: what the test driver (velun_shell_testing) and the
// shell's window tests reach beyond the application API, so that none of
// them includes the shell's private sources. The shell implements it; the
// program itself never includes it.
//  - Dialogs: the native dialogs and printing the page reaches, which
//    Builder::dialogs() replaces so that nothing waits for a person; the
//    shell's GTK implementation is the default.
//  - the web view behind a window of the application, and whether the
//    window is mapped.
// The toolkit types appear as the opaque pointers the toolkit declares.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velun_shell/window.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPrintOperation WebKitPrintOperation;

namespace velun_shell::detail {

struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  std::string message;
  std::string title;
  Kind kind = Kind::Info;
  bool two_buttons = true;   // OK and Cancel; false: OK alone
  std::string ok_label;      // empty: the toolkit's own "OK"
  std::string cancel_label;  // empty: the toolkit's own "Cancel"
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" admits everything
};

struct OpenDialog {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::string default_path;
  std::vector<FileFilter> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Main thread. done gets true when the user chose OK.
  virtual void message(GtkWindow* parent, const MessageDialog& dialog, std::function<void(bool)> done) = 0;
  // Main thread. done gets the chosen paths, or nothing when cancelled.
  virtual void open(GtkWindow* parent, const OpenDialog& dialog,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  // Main thread. Prints the web view's page (through the print dialog);
  // done gets the outcome once printing has ended: nothing, or the code
  // "print_cancelled" or "print_failed".
  virtual void print(WebKitWebView* view, std::function<void(std::expected<void, std::string>)> done) = 0;
};

// The shell's own dialogs: real GTK dialogs and the print dialog.
std::shared_ptr<Dialogs> gtk_dialogs();

// Prints with an operation whose settings are already made, without a
// dialog; done gets the outcome once printing has ended, as for print().
// Takes over the caller's reference to operation.
void print_without_dialog(WebKitPrintOperation* operation,
                          std::function<void(std::expected<void, std::string>)> done);

// The web view of an application window, or null. Main thread.
WebKitWebView* web_view_of(Window& window);
// Whether the toolkit has mapped the window (it is on screen). Main thread.
bool is_mapped(Window& window);

}  // namespace velun_shell::detail
