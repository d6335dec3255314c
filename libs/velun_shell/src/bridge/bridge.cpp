#include "bridge/bridge.hpp"

#include <libsoup/soup.h>
#include <sodium.h>

#include <algorithm>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// Hands a buffer to GLib without copying it.
template <class Buffer>
GBytes* bytes_of(Buffer buffer) {
  auto* owned = new Buffer(std::move(buffer));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer data) { delete static_cast<Buffer*>(data); }, owned);
}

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
    std::string allow_origin;
    std::uint64_t view_id = 0;  // 0: not a view of ours
    bool in_ranges = true;      // false for the range command's own replies
  };
  struct Ticket {
    std::uint64_t view_id = 0;
    std::vector<std::uint8_t> bytes;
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
  Reply reply_for(std::uint64_t id);
  void read_body(std::uint64_t id, std::string key, bool raw, Caller caller, Reply reply, GPtr<GInputStream> body);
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
  if (auto core = static_cast<std::weak_ptr<BridgeCore>*>(data)->lock()) core->flush();
  return G_SOURCE_REMOVE;
}

void delete_weak_core(gpointer data) { delete static_cast<std::weak_ptr<BridgeCore>*>(data); }

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto core = static_cast<std::weak_ptr<BridgeCore>*>(data)->lock();
  if (!core) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the bridge has closed");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  core->receive(request);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* core = static_cast<BridgeCore*>(data);
  auto it = core->views.find(view);
  if (it == core->views.end()) return;
  // A new document: the old page's listeners, channels and unfetched
  // messages end with it.
  core->outbox->new_page(it->second.id);
  core->events.forget_view(it->second.id);
  core->drop_tickets(it->second.id);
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

void BridgeCore::receive(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_text = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::optional<std::string> origin;
  if (origin_text) origin = origin_text;
  std::uint64_t id = next_request++;
  // The answer is readable by whoever asked: a page of another origin only
  // ever reads its refusal.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto known = view ? views.find(view) : views.end();
  pending.emplace(id, Pending{ref(request), origin.value_or(host.asset_origin),
                              known == views.end() ? 0 : known->second.id});

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::string_view(method) == "OPTIONS") return answer_preflight(id, headers);

  Caller caller = caller_of(view, origin);
  Reply reply = reply_for(id);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto key = command_from_path(path ? path : "");
  if (!key) return reply.reject_text(not_found_text(path ? path : ""));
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

void BridgeCore::read_body(std::uint64_t id, std::string key, bool raw, Caller caller, Reply reply,
                           GPtr<GInputStream> body) {
  // The body is the page's own call data (a string or an ArrayBuffer) that
  // WebKit already holds in memory: read it in place rather than through a
  // worker thread, which would cost a thread hop on every call.
  GPtr<GOutputStream> sink(g_memory_output_stream_new_resizable());
  GError* error = nullptr;
  g_output_stream_splice(
      sink.get(), body.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      nullptr, &error);
  if (error) {
    reply.reject_text(std::string("the call could not be read: ") + error->message);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink.get()));
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  Payload payload;
  if (raw) {
    payload.value = Payload::Bytes{std::vector<std::uint8_t>(data, data + size)};
  } else {
    std::string text(reinterpret_cast<const char*>(data), size);
    payload.value = Payload::Json{text.empty() ? "{}" : std::move(text)};
  }
  g_bytes_unref(bytes);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(pending.at(id).request.get());
  dispatch(key, std::move(payload), std::move(caller), view, std::move(reply));
}

void BridgeCore::dispatch(const std::string& key, Payload payload, Caller caller, WebKitWebView* view, Reply reply) {
  auto entry = view ? views.find(view) : views.end();
  // Only the embedded page of the main window reaches native code at all;
  // the permission tables then decide command by command.
  bool admitted = entry != views.end() && caller.local && caller.window_label == kMainWindow;
  if (!admitted) return reply.reject_text(not_allowed_text(key));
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
  if (from > held.bytes.size() || count > held.bytes.size() - from) return reply.reject_text("invalid reply range");
  reply.resolve_bytes(std::vector<std::uint8_t>(held.bytes.begin() + from, held.bytes.begin() + from + count));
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
  soup_message_headers_append(out, "Access-Control-Allow-Origin", node.mapped().allow_origin.c_str());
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
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", node.mapped().allow_origin.c_str());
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
