#include "menu/destructive_dialog.hpp"

#include "app/guard.hpp"

namespace velun_shell::detail {
namespace {

struct Pending {
  std::function<void(bool)> done;
  bool answered = false;

  void answer(bool confirmed) {
    if (answered) return;
    answered = true;
    guarded("the confirmation's answer", [&] { done(confirmed); });
  }
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<Pending*>(data)->answer(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void ask_destructive(GtkWindow* parent, const DestructiveQuestion& question, std::function<void(bool)> done) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", question.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), question.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* confirm = gtk_dialog_add_button(GTK_DIALOG(dialog), question.confirm_label.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(confirm), "destructive-action");
  // Return and Escape answer with Cancel; only the confirm button itself
  // confirms.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  auto* pending = new Pending{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  // Destroyed without an answer (its parent went away): the answer is no.
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Pending*>(data)->answer(false); }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(cancel);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace velun_shell::detail
