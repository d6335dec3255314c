#pragma once
// Native dialogs the page reaches through the shell: message dialogs (one or
// two buttons), file and folder choosers, and printing of the web view. The
// GTK implementation shows real dialogs; tests put their own in its place so
// nothing waits for a person.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // Main thread. Shows the print dialog for the web view's page.
  virtual void print(WebKitWebView* view) = 0;
};

std::shared_ptr<Dialogs> gtk_dialogs();

struct PluginContext;
struct PluginCall;

// "plugin:dialog|message": a message dialog; answers whether OK was chosen.
void dialog_message(PluginContext& context, PluginCall& call);
// "plugin:dialog|open": a file or folder chooser; answers the chosen path(s) or null.
void dialog_open(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
