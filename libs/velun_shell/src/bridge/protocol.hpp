#pragma once
// The wire rules of the page-to-native bridge that need no web view: how a
// call names its command, who counts as the embedded page, which event names
// and channel references are well formed, and how outbound messages are
// written for the page's delivery function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velun_shell::detail {

// The URI scheme of page-to-native calls: fetch("ipc://localhost/<command>").
inline constexpr std::string_view kIpcScheme = "ipc";
// The only window whose embedded page may call native code.
inline constexpr std::string_view kMainWindow = "main";
// The shell's own command that hands raw channel messages to the page; it is
// exempt from the permission tables (the caller check still applies).
inline constexpr std::string_view kChannelDataCommand = "__velun_channel_data__";
inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Large raw replies travel in ranges. WebKit reads a custom-scheme response
// in small pieces, each a hop to the web process that waits for the main
// loop, so one response is bound by that latency; several ranges in flight
// are not. A reply above kTicketThreshold is answered with this content type
// and {"ticket", "size"}; the page then asks for ranges of the bytes with the
// shell's own range command (exempt from the permission tables, like the
// channel data command; the caller check still applies) and assembles one
// ArrayBuffer.
inline constexpr std::string_view kTicketType = "application/vnd.velun.reply-ticket+json";
inline constexpr std::string_view kReplyRangeCommand = "__velun_reply_range__";
inline constexpr std::size_t kTicketThreshold = 512 * 1024;
// WebKit forwards each read of a response as one message; above this size a
// message goes through a shared mapping set up per message, which costs more
// than the copy.
inline constexpr std::size_t kResponsePiece = 3500;

// The longest command key the bridge reads; every key it serves is far shorter.
inline constexpr std::size_t kMaxCommandKey = 64;

// The command key of an ipc request path ("/plugin%3Aevent%7Clisten" gives
// "plugin:event|listen"); nothing when the path names no command. The key is
// one path segment whose escapes are all well formed and which decodes to
// letters, digits, "_", "-", ":" and "|" only (so it is ASCII, hence valid
// UTF-8), at most kMaxCommandKey bytes.
std::optional<std::string> command_from_path(std::string_view path);

// The path as a refusal text may show it: escapes decoded where well formed,
// bytes that are not valid UTF-8 and control characters shown as U+FFFD,
// cut after 256 bytes. Never fails, whatever the path holds.
std::string displayed_key(std::string_view path);

// True when a page address belongs to the embedded page's origin
// ("velun-app://localhost/index.html" for "velun-app://localhost").
bool on_origin(std::string_view page_uri, std::string_view origin);

// The embedded page of our own asset scheme: its address is on the asset
// origin and the request carries an Origin header that names that origin. A
// request without one (an image, a navigation, a page that is just being
// left) is never local.
bool is_local_call(std::string_view page_uri, std::optional<std::string_view> origin_header,
                   std::string_view asset_origin);

// The deepest nesting of arrays and objects a call's JSON may have. The
// page's calls stay far below it; readers and writers of JSON values recurse
// once per level, so a deeper value could exhaust a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// True when no array or object in the JSON text lies deeper than max_depth.
// Only brackets outside strings count; the text need not be valid JSON.
bool nesting_within(std::string_view json_text, std::size_t max_depth);

// Refusal texts the page receives.
std::string not_allowed_text(std::string_view key);
std::string not_found_text(std::string_view key);

// Event names: letters, digits and "-", "/", ":", "_"; not empty.
bool valid_event_name(std::string_view name);

// The callback id of a channel reference ("__CHANNEL__:12" gives 12).
std::optional<std::uint64_t> channel_id_from_text(std::string_view text);

// Builds the text of one delivery batch for the page: a JSON array of
// entries, each ["c", channel, message], ["b", channel, blob id] or
// ["e", event, [listener ids], payload]. Messages and payloads are JSON
// texts the caller has validated.
class BatchWriter {
 public:
  void channel_json(std::uint64_t channel, std::string_view json);
  void channel_bytes(std::uint64_t channel, std::uint64_t blob);
  void event(std::string_view name, const std::vector<std::uint64_t>& listeners, std::string_view payload);
  bool empty() const { return count_ == 0; }
  std::string finish();

 private:
  void open_entry();
  std::string text_ = "[";
  std::size_t count_ = 0;
};

}  // namespace velun_shell::detail
