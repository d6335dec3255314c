#include "extensions/dialog/dialog.hpp"

#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "app/guard.hpp"
#include "window/window_impl.hpp"

namespace velun_shell::detail {

namespace {

GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

template <class Done>
struct Pending {
  Done done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending<std::function<void(bool)>>*>(data);
  auto done = std::move(pending->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees pending through the destroy notify
  done(response == GTK_RESPONSE_OK);
}

void on_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  auto* pending = static_cast<Pending<Done>*>(data);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) chosen->emplace_back(static_cast<char*>(it->data));
    g_slist_free_full(files, g_free);
  }
  auto done = std::move(pending->done);
  g_object_unref(dialog);  // the reference taken when the chooser was made
  done(std::move(chosen));
}

template <class T>
void delete_pending(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      std::string pattern = ext == "*" ? "*" : "*." + ext;
      gtk_file_filter_add_pattern(f, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
}

using PrintDone = std::function<void(std::expected<void, std::string>)>;

// One print operation from its start to the end of printing.
struct Printing {
  WebKitPrintOperation* operation = nullptr;  // held until printing has ended
  PrintDone done;
  bool failed = false;
};

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<Printing*>(data)->failed = true;
  std::fprintf(stderr, "[WARN] Printing failed: %s\n", error ? error->message : "no reason given");
}

// WebKit tells of the end after a failure too.
void on_print_finished(WebKitPrintOperation*, gpointer data) {
  std::unique_ptr<Printing> printing(static_cast<Printing*>(data));
  auto done = std::move(printing->done);
  const bool failed = printing->failed;
  g_object_unref(printing->operation);
  guarded("the end of printing", [&] {
    if (failed) return done(std::unexpected(std::string("print_failed")));
    done({});
  });
}

Printing* follow(WebKitPrintOperation* operation, PrintDone done) {
  auto* printing = new Printing{operation, std::move(done)};
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), printing);
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), printing);
  return printing;
}

struct PrintRequest {
  WebKitWebView* view;  // a reference of its own
  PrintDone done;
};

gboolean run_print(gpointer data) {
  std::unique_ptr<PrintRequest> request(static_cast<PrintRequest*>(data));
  WebKitPrintOperation* operation = webkit_print_operation_new(request->view);
  GtkWindow* parent = window_of(GTK_WIDGET(request->view));
  g_object_unref(request->view);
  Printing* printing = follow(operation, std::move(request->done));
  if (webkit_print_operation_run_dialog(operation, parent) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    // Nothing is printed and nothing more is heard of the operation.
    auto done = std::move(printing->done);
    g_signal_handlers_disconnect_matched(operation, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, printing);
    delete printing;
    g_object_unref(operation);
    guarded("a cancelled print", [&] { done(std::unexpected(std::string("print_cancelled"))); });
  }
  return G_SOURCE_REMOVE;
}

class GtkDialogs final : public Dialogs {
 public:
  void message(GtkWindow* parent, const MessageDialog& d, std::function<void(bool)> done) override {
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(d.kind), GTK_BUTTONS_NONE, "%s", d.message.c_str());
    if (!d.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    if (d.two_buttons) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.empty() ? "_Cancel" : d.cancel_label.c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.empty() ? "_OK" : d.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    using P = Pending<std::function<void(bool)>>;
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), new P{std::move(done)},
                          delete_pending<P>, GConnectFlags{});
    gtk_widget_show(dialog);
  }

  void open(GtkWindow* parent, const OpenDialog& d,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    GtkFileChooserAction action = d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(d.title.empty() ? nullptr : d.title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), d.multiple);
    if (!d.default_path.empty()) {
      if (g_file_test(d.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), d.default_path.c_str());
      } else {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), d.default_path.c_str());
      }
    }
    if (!d.directory) add_filters(GTK_FILE_CHOOSER(chooser), d.filters);
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    using P = Pending<Done>;
    g_signal_connect_data(chooser, "response", G_CALLBACK(on_open_response), new P{std::move(done)},
                          delete_pending<P>, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void print(WebKitWebView* view, PrintDone done) override {
    // The print dialog runs a loop of its own: start it from the main loop,
    // not inside the call that asked for it.
    g_idle_add(run_print, new PrintRequest{static_cast<WebKitWebView*>(g_object_ref(view)), std::move(done)});
  }
};

}  // namespace

std::shared_ptr<Dialogs> gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

void print_without_dialog(WebKitPrintOperation* operation, PrintDone done) {
  follow(operation, std::move(done));
  webkit_print_operation_print(operation);
}

}  // namespace velun_shell::detail
