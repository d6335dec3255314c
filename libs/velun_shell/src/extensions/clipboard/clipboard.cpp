#include "extensions/clipboard/clipboard.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/guard.hpp"
#include "velun_shell/clipboard.hpp"

namespace velun_shell::detail {

using nlohmann::json;

namespace {

enum Info : guint { kText = 1, kHint = 2 };

// What this application offers on the clipboard until another owner takes it.
struct Offer {
  std::string text;
  ~Offer() { wipe(text); }
};

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* offer = static_cast<const Offer*>(data);
  if (info == kHint) {
    static constexpr char secret[] = "secret";
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(secret), sizeof secret - 1);
    return;
  }
  gtk_selection_data_set_text(selection, offer->text.c_str(), static_cast<gint>(offer->text.size()));
}

void let_go(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// Every text the application copies is marked secret and never handed to a
// clipboard manager to keep: the page copies links carrying file keys,
// backup codes and addresses, and cannot tell which ones a stranger may
// not see.
bool put_text(std::string text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kText);
  gtk_target_list_add(list, gdk_atom_intern_static_string(kSecretHint), 0, kHint);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  auto* offer = new Offer{std::move(text)};
  const bool owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), provide, let_go, offer);
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  if (!owned) {
    delete offer;
    return false;
  }
  // No gtk_clipboard_set_can_store: the text goes with the application.
  return true;
}

}  // namespace

void clipboard_write_text(PluginContext&, PluginCall& call) {
  auto args = arguments(call);
  if (!args) return call.reply.reject_text(args.error());
  // "secret" is still checked, though every text is treated as secret.
  auto secret = optional_arg<bool>(call, *args, "secret");
  if (!secret) return call.reply.reject_text(secret.error());
  auto text = args->find("text");
  if (text == args->end() || !text->is_string()) {
    auto missing = required_arg<std::string>(call, *args, "text");
    return call.reply.reject_text(missing ? invalid_args(call.key, "text", "expected text") : missing.error());
  }
  // The text may be a secret: move it out of the parsed arguments so that no
  // copy of it is left behind there.
  auto& held = text->get_ref<std::string&>();
  std::string taken = std::move(held);
  wipe(held);
  if (!put_text(std::move(taken))) return call.reply.reject_json("\"clipboard_failed\"");
  call.reply.resolve_json("null");
}

void clipboard_read_text(PluginContext&, PluginCall& call) {
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
        guarded("reading the clipboard", [&] {
          std::string answer = json(text ? text : "").dump(-1, ' ', false, json::error_handler_t::replace);
          reply->resolve_json(std::move(answer));
        });
      },
      new Reply(call.reply));
}

}  // namespace velun_shell::detail

namespace velun_shell {

bool put_clipboard_text(std::string_view text) {
  if (gdk_display_get_default() == nullptr) return false;
  std::string copy(text);
  const bool put = detail::put_text(std::move(copy));
  // A short text stays in the moved-from string's own buffer.
  detail::wipe(copy);
  return put;
}

}  // namespace velun_shell
