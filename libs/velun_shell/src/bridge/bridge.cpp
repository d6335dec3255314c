#include "bridge/bridge.hpp"

#include <libsoup/soup.h>
#include <sodium.h>

#include <algorithm>

#include <cstdio>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/guard.hpp"
#include "bridge/event_hub.hpp"
#include "bridge/outbox.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/protocol.hpp"
#include "bridge/reply_stream.hpp"
#include "bridge/resource_table.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_shell::detail {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

template <class T>
GPtr<T> ref(T* object) {
  return GPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// Hands a buffer to GLib without copying it; it is wiped when GLib lets go
// of it, since replies may carry keys and tokens.
template <class Buffer>
GBytes* bytes_of(Buffer buffer) {
  auto* owned = new Buffer(std::move(buffer));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer data) {
                                      auto* held = static_cast<Buffer*>(data);
                                      wipe(*held);
                                      delete held;
                                    },
                                    owned);
}

// The largest call body read; a page's call is far smaller.
constexpr gsize kMaxCallBody = 64 * 1024 * 1024;
constexpr gsize kBodyPiece = 64 * 1024;

constexpr char kScriptsInstalled[] = "velun-bridge-scripts";
constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

// Everything the bridge keeps; posted work reaches it through weak pointers,
// so a reply or a wake-up that outlives the bridge finds nothing to touch.
struct BridgeCore : std::enable_shared_from_this<BridgeCore> {
  struct View {
    std::uint64_t id = 0;
    std::string window_label;
    gulong load_handler = 0;
  };
  struct Pending {
    GPtr<WebKitURISchemeRequest> request;
    std::uint64_t view_id = 0;  // 0: not a view of ours
    bool in_ranges = true;      // false for the range command's own replies
  };
  struct Ticket {
    std::uint64_t view_id = 0;
    Payload::Bytes bytes;    // wiped when the ticket goes
    std::size_t unread = 0;  // dropped once every byte was asked for
  };

  BridgeHost host;
  std::shared_ptr<Outbox> outbox;
  EventHub events;
  ResourceTable resources;
  std::map<WebKitWebView*, View> views;     // main thread
  std::map<std::uint64_t, Pending> pending;  // main thread: calls not answered yet
  std::map<std::string, Ticket> tickets;     // main thread: large replies not collected yet
  std::uint64_t next_request = 1;

  explicit BridgeCore(BridgeHost h) : host(std::move(h)) {}
  ~BridgeCore();

  void schedule_flush();
  void flush();
  void deliver_event(const Outbound& item, std::map<std::uint64_t, BatchWriter>& batches);
  void send_batch(std::uint64_t view_id, std::string batch);
  WebKitWebView* view_by_id(std::uint64_t id) const;

  void receive(WebKitURISchemeRequest* request);
  void answer_preflight(std::uint64_t id, SoupMessageHeaders* headers);
  Caller caller_of(WebKitWebView* view, const std::optional<std::string>& origin) const;
  bool admitted(WebKitWebView* view, const Caller& caller) const;
  Reply reply_for(std::uint64_t id);
  void read_body(std::uint64_t id, std::string key, bool raw, Caller caller, Reply reply, GPtr<GInputStream> body);
  void body_read(std::uint64_t id, std::string key, bool raw, Caller caller, Reply reply,
                 std::expected<Payload::Bytes, std::string> body);
  void dispatch(const std::string& key, Payload payload, Caller caller, WebKitWebView* view, Reply reply);
  void channel_data(std::uint64_t view_id, const Payload& payload, Reply& reply);
  void reply_range(std::uint64_t view_id, const Payload& payload, Reply& reply);
  void finish(std::uint64_t id, ReplyValue value);
  std::string issue_ticket(std::uint64_t view_id, std::vector<std::uint8_t> bytes);
  void drop_tickets(std::uint64_t view_id);

  void attach(WebKitWebView* view, const std::string& label);
  void forget(WebKitWebView* view, bool disconnect);
};

namespace {

gboolean run_flush(gpointer data) {
  if (auto core = static_cast<std::weak_ptr<BridgeCore>*>(data)->lock()) {
    guarded("delivering messages to the page", [&] { core->flush(); });
  }
  return G_SOURCE_REMOVE;
}

void delete_weak_core(gpointer data) { delete static_cast<std::weak_ptr<BridgeCore>*>(data); }

void finish_closed(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the bridge has closed");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto core = static_cast<std::weak_ptr<BridgeCore>*>(data)->lock();
  if (!core) return finish_closed(request);
  // Whatever a page sends, a failure ends this call only: once the call has
  // its reply, dropping the reply on the way out answers the page.
  guarded("a call from the page", [&] { core->receive(request); });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* core = static_cast<BridgeCore*>(data);
  guarded("a new page in a web view", [&] {
    auto it = core->views.find(view);
    if (it == core->views.end()) return;
    // A new document: the old page's listeners, channels and unfetched
    // messages end with it.
    core->outbox->new_page(it->second.id);
    core->events.forget_view(it->second.id);
    core->drop_tickets(it->second.id);
  });
}

void on_view_finalized(gpointer data, GObject* view) {
  static_cast<BridgeCore*>(data)->forget(reinterpret_cast<WebKitWebView*>(view), false);
}

void on_delivered(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "[WARN] bridge: a message did not reach the page: %s\n", error->message);
    g_error_free(error);
  }
}

}  // namespace

BridgeCore::~BridgeCore() {
  // The extensions go first: work of theirs still running on other threads
  // must stop reaching the resources and the outbox before those go.
  host.extensions.reset();
  for (auto& [view, entry] : views) {
    g_signal_handler_disconnect(view, entry.load_handler);
    g_object_weak_unref(G_OBJECT(view), on_view_finalized, this);
  }
}

void BridgeCore::schedule_flush() {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_flush, new std::weak_ptr<BridgeCore>(weak_from_this()), delete_weak_core);
}

WebKitWebView* BridgeCore::view_by_id(std::uint64_t id) const {
  for (const auto& [view, entry] : views) {
    if (entry.id == id) return view;
  }
  return nullptr;
}

void BridgeCore::flush() {
  std::deque<Outbound> items = outbox->drain();
  if (items.empty()) return;
  std::map<std::uint64_t, BatchWriter> batches;
  for (const auto& item : items) {
    switch (item.kind) {
      case Outbound::Kind::ChannelJson:
        if (outbox->current(item.view, item.generation)) batches[item.view].channel_json(item.channel, item.json);
        break;
      case Outbound::Kind::ChannelBytes:
        if (outbox->current(item.view, item.generation)) batches[item.view].channel_bytes(item.channel, item.blob);
        break;
      case Outbound::Kind::Event:
        deliver_event(item, batches);
        break;
    }
  }
  for (auto& [view_id, writer] : batches) {
    if (!writer.empty()) send_batch(view_id, writer.finish());
  }
}

void BridgeCore::deliver_event(const Outbound& item, std::map<std::uint64_t, BatchWriter>& batches) {
  for (const auto& [view, entry] : views) {
    if (item.window_label && entry.window_label != *item.window_label) continue;
    auto listeners = events.page_listeners(entry.id, item.event);
    if (!listeners.empty()) batches[entry.id].event(item.event, listeners, item.json);
  }
  for (const auto& listener : events.native_listeners(item.event, item.window_label.value_or(""))) {
    listener(item.json);
  }
}

void BridgeCore::send_batch(std::uint64_t view_id, std::string batch) {
  WebKitWebView* view = view_by_id(view_id);
  if (!view) return;
  // Only our own page hears from native code, never a page that navigated
  // elsewhere in the same view.
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !on_origin(uri, host.asset_origin)) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "batch", "s", batch.c_str());
  webkit_web_view_call_async_javascript_function(view, "window.__VELUN_INTERNALS__.deliver(batch);", -1,
                                                 g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
                                                 on_delivered, nullptr);
}

Caller BridgeCore::caller_of(WebKitWebView* view, const std::optional<std::string>& origin) const {
  Caller caller;
  if (!view) return caller;
  auto it = views.find(view);
  if (it != views.end()) {
    caller.window_label = it->second.window_label;
  } else if (host.window_label_of) {
    caller.window_label = host.window_label_of(view);
  }
  caller.webview_label = caller.window_label;
  const char* uri = webkit_web_view_get_uri(view);
  caller.url = uri ? uri : "";
  std::optional<std::string_view> origin_view;
  if (origin) origin_view = *origin;
  caller.local = is_local_call(caller.url, origin_view, host.asset_origin);
  return caller;
}

Reply BridgeCore::reply_for(std::uint64_t id) {
  return Reply([weak = weak_from_this(), id](ReplyValue value) {
    post_main([weak, id, value = std::move(value)]() mutable {
      if (auto core = weak.lock()) core->finish(id, std::move(value));
    });
  });
}

bool BridgeCore::admitted(WebKitWebView* view, const Caller& caller) const {
  // Only the embedded page of the main window reaches native code at all;
  // the permission tables then decide command by command.
  return view && views.contains(view) && caller.local && caller.window_label == kMainWindow;
}

void BridgeCore::receive(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_text = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::optional<std::string> origin;
  if (origin_text) origin = origin_text;
  std::uint64_t id = next_request++;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto known = view ? views.find(view) : views.end();
  pending.emplace(id, Pending{ref(request), known == views.end() ? 0 : known->second.id});

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") return answer_preflight(id, headers);

  Caller caller = caller_of(view, origin);
  Reply reply = reply_for(id);
  const char* path_text = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = path_text ? path_text : "";
  // Who calls is settled before anything of the call is read: a caller that
  // may not call learns nothing but its refusal.
  if (!admitted(view, caller)) return reply.reject_text(not_allowed_text(displayed_key(path)));
  auto key = command_from_path(path);
  if (!key) return reply.reject_text(not_allowed_text(displayed_key(path)));
  if (*key == kReplyRangeCommand) pending.at(id).in_ranges = false;
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  auto query = uri.find('?');
  bool raw = query != std::string_view::npos && uri.substr(query + 1) == "payload=bytes";

  GPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) {
    Payload payload;
    if (raw) payload.value = Payload::Bytes{};
    else payload.value = Payload::Json{"{}"};
    return dispatch(*key, std::move(payload), std::move(caller), view, std::move(reply));
  }
  read_body(id, std::move(*key), raw, std::move(caller), std::move(reply), std::move(body));
}

namespace {

// Appends to a buffer that may hold a secret: when it must grow, the old
// storage is wiped before it is freed.
void append_wiped(std::vector<std::uint8_t>& buffer, const std::uint8_t* data, std::size_t size) {
  if (buffer.size() + size > buffer.capacity()) {
    std::vector<std::uint8_t> larger;
    larger.reserve(std::max(buffer.size() + size, 2 * buffer.capacity()));
    larger.assign(buffer.begin(), buffer.end());
    wipe(buffer);
    buffer.swap(larger);
  }
  buffer.insert(buffer.end(), data, data + size);
}

// The whole body of a call, read on a thread of GLib's pool; at most
// kMaxCallBody bytes, and JSON no deeper than kMaxJsonDepth.
void read_body_in_thread(GTask* task, gpointer source, gpointer json_body, GCancellable* cancellable) {
  auto* stream = G_INPUT_STREAM(source);
  auto body = std::make_unique<Payload::Bytes>();
  std::uint8_t piece[kBodyPiece];
  bool read_all = guarded("reading a call from the page", [&] {
    for (;;) {
      GError* error = nullptr;
      const gssize n = g_input_stream_read(stream, piece, sizeof piece, cancellable, &error);
      if (n < 0) {
        g_task_return_error(task, error);
        return;
      }
      if (n == 0) break;
      if (body->data.size() + static_cast<gsize>(n) > kMaxCallBody) {
        wipe_memory(piece, sizeof piece);
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "the call is larger than %zu bytes",
                                static_cast<std::size_t>(kMaxCallBody));
        return;
      }
      append_wiped(body->data, piece, static_cast<std::size_t>(n));
    }
    wipe_memory(piece, sizeof piece);
    const auto& data = body->data;
    if (json_body && !nesting_within({reinterpret_cast<const char*>(data.data()), data.size()}, kMaxJsonDepth)) {
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "the call's arguments nest deeper than %zu",
                              kMaxJsonDepth);
      return;
    }
    g_task_return_pointer(task, body.release(), [](gpointer data) { delete static_cast<Payload::Bytes*>(data); });
  });
  if (!read_all) g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "the call could not be read");
}

struct BodyRead {
  std::weak_ptr<BridgeCore> core;
  std::uint64_t id;
  std::string key;
  bool raw;
  Caller caller;
  Reply reply;
};

void on_body_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  std::unique_ptr<Payload::Bytes> body(static_cast<Payload::Bytes*>(g_task_propagate_pointer(G_TASK(result), &error)));
  std::expected<Payload::Bytes, std::string> outcome = std::unexpected(std::string("the call could not be read"));
  if (body) outcome = std::move(*body);
  if (error) {
    outcome = std::unexpected(std::string("the call could not be read: ") + error->message);
    g_error_free(error);
  }
  auto core = read->core.lock();
  if (!core) return;  // the reply, dropped here, has nowhere to go either
  guarded("a call from the page", [&] {
    core->body_read(read->id, std::move(read->key), read->raw, std::move(read->caller), std::move(read->reply),
                    std::move(outcome));
  });
}

}  // namespace

void BridgeCore::read_body(std::uint64_t id, std::string key, bool raw, Caller caller, Reply reply,
                           GPtr<GInputStream> body) {
  // The main thread only starts the read: a body is read on a worker, so a
  // large or slow call never holds up the window.
  auto* read = new BodyRead{weak_from_this(), id, std::move(key), raw, std::move(caller), std::move(reply)};
  GTask* task = g_task_new(body.get(), nullptr, on_body_read, read);
  g_task_set_task_data(task, raw ? nullptr : GINT_TO_POINTER(1), nullptr);
  g_task_run_in_thread(task, read_body_in_thread);
  g_object_unref(task);
}

void BridgeCore::body_read(std::uint64_t id, std::string key, bool raw, Caller caller, Reply reply,
                           std::expected<Payload::Bytes, std::string> body) {
  if (!body) return reply.reject_text(body.error());
  Payload payload;
  if (raw) {
    payload.value = std::move(*body);
  } else if (body->data.empty()) {
    payload.value = Payload::Json{"{}"};
  } else {
    payload.value = Payload::Json{std::string(body->data.begin(), body->data.end())};
  }
  auto entry = pending.find(id);
  if (entry == pending.end()) return;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(entry->second.request.get());
  // The page that called may have been replaced while its call was read.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !on_origin(uri, host.asset_origin)) return reply.reject_text(not_allowed_text(key));
  dispatch(key, std::move(payload), std::move(caller), view, std::move(reply));
}

void BridgeCore::dispatch(const std::string& key, Payload payload, Caller caller, WebKitWebView* view, Reply reply) {
  // Asked again: the view may have gone while the call's body was read.
  if (!admitted(view, caller)) return reply.reject_text(not_allowed_text(key));
  auto entry = views.find(view);
  if (key == kChannelDataCommand) return channel_data(entry->second.id, payload, reply);
  if (key == kReplyRangeCommand) return reply_range(entry->second.id, payload, reply);
  if (!host.acl || !host.acl->allowed(key, caller)) return reply.reject_text(not_allowed_text(key));
  if (std::string_view(key).starts_with(kPluginPrefix)) {
    BridgeParts parts{events, *outbox, resources};
    PluginCall call{key, payload, reply, view, entry->second.id};
    if (!host.extensions || !host.extensions->run(parts, call)) reply.reject_text(not_found_text(key));
    return;
  }
  if (!host.handler) return reply.reject_text(not_found_text(key));
  host.handler(Invocation{key, std::move(payload), std::move(caller), std::move(reply)});
}

void BridgeCore::channel_data(std::uint64_t view_id, const Payload& payload, Reply& reply) {
  std::optional<std::vector<std::uint8_t>> bytes;
  if (payload.is_json()) {
    auto args = nlohmann::json::parse(payload.json(), nullptr, false);
    auto blob = args.is_object() ? args.find("blob") : args.end();
    if (blob != args.end() && blob->is_number_unsigned()) bytes = outbox->take_blob(view_id, blob->get<std::uint64_t>());
  }
  if (!bytes) return reply.reject_text("channel message not found");
  reply.resolve_bytes(std::move(*bytes));
}

void BridgeCore::reply_range(std::uint64_t view_id, const Payload& payload, Reply& reply) {
  auto args = payload.is_json() ? nlohmann::json::parse(payload.json(), nullptr, false) : nlohmann::json();
  auto field = [&](const char* name) { return args.is_object() ? args.find(name) : args.end(); };
  auto ticket = field("ticket");
  auto offset = field("offset");
  auto length = field("length");
  if (ticket == args.end() || !ticket->is_string() || offset == args.end() || !offset->is_number_unsigned() ||
      length == args.end() || !length->is_number_unsigned()) {
    return reply.reject_text("invalid reply range");
  }
  auto it = tickets.find(ticket->get<std::string>());
  if (it == tickets.end() || it->second.view_id != view_id) return reply.reject_text("reply not found");
  auto& held = it->second;
  std::size_t from = offset->get<std::size_t>();
  std::size_t count = length->get<std::size_t>();
  const auto& bytes = held.bytes.data;
  if (from > bytes.size() || count > bytes.size() - from) return reply.reject_text("invalid reply range");
  reply.resolve_bytes(std::vector<std::uint8_t>(bytes.begin() + from, bytes.begin() + from + count));
  held.unread -= std::min(held.unread, count);
  if (held.unread == 0) tickets.erase(it);
}

void BridgeCore::answer_preflight(std::uint64_t id, SoupMessageHeaders* headers) {
  auto node = pending.extract(id);
  const char* asked = headers ? soup_message_headers_get_one(headers, "Access-Control-Request-Headers") : nullptr;
  GPtr<GInputStream> stream(g_memory_input_stream_new());
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), 204, nullptr);
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Access-Control-Allow-Origin", host.asset_origin.c_str());
  soup_message_headers_append(out, "Access-Control-Allow-Methods", "POST");
  if (asked) soup_message_headers_append(out, "Access-Control-Allow-Headers", asked);
  soup_message_headers_append(out, "Access-Control-Max-Age", "600");
  webkit_uri_scheme_response_set_http_headers(response.get(), out);
  webkit_uri_scheme_request_finish_with_response(node.mapped().request.get(), response.get());
}

void BridgeCore::finish(std::uint64_t id, ReplyValue value) {
  auto node = pending.extract(id);
  if (node.empty()) return;
  // Channel messages and events sent before the reply go out ahead of it.
  flush();
  GBytes* bytes = nullptr;
  const char* type = "application/json";
  guint status = 200;
  switch (value.kind) {
    case ReplyValue::Kind::Json:
      bytes = bytes_of(std::move(value.json));
      break;
    case ReplyValue::Kind::Bytes:
      if (value.bytes.size() > kTicketThreshold && node.mapped().view_id != 0 && node.mapped().in_ranges) {
        nlohmann::json ticket{{"size", value.bytes.size()}};
        ticket["ticket"] = issue_ticket(node.mapped().view_id, std::move(value.bytes));
        bytes = bytes_of(ticket.dump());
        type = kTicketType.data();
      } else {
        bytes = bytes_of(std::move(value.bytes));
        type = "application/octet-stream";
      }
      break;
    case ReplyValue::Kind::Error:
      bytes = bytes_of(std::move(value.json));
      status = 400;
      break;
  }
  gsize size = g_bytes_get_size(bytes);
  GPtr<GInputStream> stream(reply_stream_new(bytes, kResponsePiece));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  // Only our own page may read an answer, a refusal included.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", host.asset_origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(node.mapped().request.get(), response.get());
}

std::string BridgeCore::issue_ticket(std::uint64_t view_id, std::vector<std::uint8_t> bytes) {
  // Unguessable, so that only the page that received it can read the bytes.
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  char hex[2 * sizeof random + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  std::size_t size = bytes.size();
  tickets.emplace(hex, Ticket{view_id, std::move(bytes), size});
  return hex;
}

void BridgeCore::drop_tickets(std::uint64_t view_id) {
  std::erase_if(tickets, [view_id](const auto& entry) { return entry.second.view_id == view_id; });
}

void BridgeCore::attach(WebKitWebView* view, const std::string& label) {
  if (views.contains(view)) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  if (!g_object_get_data(G_OBJECT(content), kScriptsInstalled)) {
    for (const char* source : {scripts::invoke_glue(), scripts::page_integration()}) {
      WebKitUserScript* script =
          webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    g_object_set_data(G_OBJECT(content), kScriptsInstalled, GINT_TO_POINTER(1));
  }
  View entry;
  entry.id = outbox->add_view(label);
  entry.window_label = label;
  entry.load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_object_weak_ref(G_OBJECT(view), on_view_finalized, this);
  views.emplace(view, std::move(entry));
  if (host.extensions) host.extensions->attach(view);
}

void BridgeCore::forget(WebKitWebView* view, bool disconnect) {
  auto node = views.extract(view);
  if (node.empty()) return;
  if (disconnect) {
    g_signal_handler_disconnect(view, node.mapped().load_handler);
    g_object_weak_unref(G_OBJECT(view), on_view_finalized, this);
  }
  outbox->remove_view(node.mapped().id);
  events.forget_view(node.mapped().id);
  drop_tickets(node.mapped().id);
}

struct Bridge::Impl {
  std::shared_ptr<BridgeCore> core;
};

Bridge::Bridge(BridgeHost host) : impl_(std::make_unique<Impl>()) {
  impl_->core = std::make_shared<BridgeCore>(std::move(host));
  impl_->core->outbox = std::make_shared<Outbox>([weak = std::weak_ptr<BridgeCore>(impl_->core)] {
    if (auto core = weak.lock()) core->schedule_flush();
  });
}

Bridge::~Bridge() = default;

void Bridge::install(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_ipc_request,
                                         new std::weak_ptr<BridgeCore>(impl_->core), delete_weak_core);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kIpcScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kIpcScheme).c_str());
}

void Bridge::attach(WebKitWebView* view, const std::string& window_label) { impl_->core->attach(view, window_label); }

void Bridge::detach(WebKitWebView* view) { impl_->core->forget(view, true); }

bool Bridge::emit(const std::string& event, const std::string& json_payload) {
  return valid_event_name(event) && impl_->core->outbox->event(event, std::nullopt, json_payload);
}

bool Bridge::emit_to(const std::string& window_label, const std::string& event, const std::string& json_payload) {
  return valid_event_name(event) && impl_->core->outbox->event(event, window_label, json_payload);
}

std::shared_ptr<Channel> Bridge::channel(const Caller& caller, std::uint64_t id) {
  return impl_->core->outbox->channel(caller.window_label, id);
}

std::uint64_t Bridge::listen(const std::string& event, const std::string& window_label,
                             std::function<void(const std::string& json_payload)> callback) {
  return impl_->core->events.listen_native(event, window_label, std::move(callback));
}

void Bridge::unlisten(std::uint64_t id) { impl_->core->events.unlisten_native(id); }

ResourceTable& Bridge::resources() { return impl_->core->resources; }

}  // namespace velun_shell::detail
