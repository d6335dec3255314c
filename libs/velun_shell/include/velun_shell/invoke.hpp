#pragma once
// What travels between the page and the command handler: one call with its
// payload and caller, and the one-shot reply that settles the page's promise.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velun_shell {

namespace detail {
// Overwrites size bytes at data with zeros (never optimised away).
void wipe_memory(void* data, std::size_t size) noexcept;
inline void wipe(std::string& text) noexcept { wipe_memory(text.data(), text.capacity()); }
inline void wipe(std::vector<std::uint8_t>& bytes) noexcept { wipe_memory(bytes.data(), bytes.capacity()); }

}  // namespace detail

// JSON text (normally an object of arguments) or raw bytes. Both are wiped
// when freed: the program's calls carry keys, recovery keys and tokens.
struct Payload {
  struct Json {
    std::string text;
    Json() = default;
    Json(std::string t) : text(std::move(t)) {}  // NOLINT: converting on purpose
    Json(const Json&) = default;
    Json(Json&& other) noexcept : text(std::move(other.text)) { detail::wipe(other.text); }
    Json& operator=(const Json& other) {
      if (this != &other) {
        detail::wipe(text);
        text = other.text;
      }
      return *this;
    }
    Json& operator=(Json&& other) noexcept {
      if (this != &other) {
        detail::wipe(text);
        text = std::move(other.text);
        detail::wipe(other.text);
      }
      return *this;
    }
    ~Json() { detail::wipe(text); }
  };
  struct Bytes {
    std::vector<std::uint8_t> data;
    Bytes() = default;
    Bytes(std::vector<std::uint8_t> d) : data(std::move(d)) {}  // NOLINT: converting on purpose
    Bytes(const Bytes&) = default;
    Bytes(Bytes&& other) noexcept : data(std::move(other.data)) { detail::wipe(other.data); }
    Bytes& operator=(const Bytes& other) {
      if (this != &other) {
        detail::wipe(data);
        data = other.data;
      }
      return *this;
    }
    Bytes& operator=(Bytes&& other) noexcept {
      if (this != &other) {
        detail::wipe(data);
        data = std::move(other.data);
        detail::wipe(other.data);
      }
      return *this;
    }
    ~Bytes() { detail::wipe(data); }
  };
  std::variant<Json, Bytes> value;

  bool is_json() const { return std::holds_alternative<Json>(value); }
  const std::string& json() const { return std::get<Json>(value).text; }
  const std::vector<std::uint8_t>& bytes() const { return std::get<Bytes>(value).data; }
};

// Who made the call.
struct Caller {
  std::string window_label;   // "main"
  std::string webview_label;  // "main"
  bool local = false;         // the embedded page of our own asset scheme
  std::string url;            // the page's address, for diagnostics
};

// How a call was settled.
struct ReplyValue {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string json;                 // Json: the reply; Error: the error value as JSON
  std::vector<std::uint8_t> bytes;  // Bytes
};

// Settles the page's promise exactly once, from any thread. Later settles
// are ignored. A Reply dropped without being settled rejects the call, so a
// page promise never hangs.
class Reply {
 public:
  using Sink = std::function<void(ReplyValue)>;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve_json(std::string json) { settle({ReplyValue::Kind::Json, std::move(json), {}}); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) {
    settle({ReplyValue::Kind::Bytes, {}, std::move(bytes)});
  }
  // error_json is a JSON value: a string holding an error code ("\"file_io\"")
  // or an object (the upload commands' error records).
  void reject_json(std::string error_json) { settle({ReplyValue::Kind::Error, std::move(error_json), {}}); }
  // Rejects with a plain text (ACL and routing refusals, decoding errors).
  void reject_text(const std::string& text);

  bool settled() const { return state_->settled.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State();
    Sink sink;
    std::atomic<bool> settled{false};
  };
  void settle(ReplyValue value) {
    if (state_->settled.exchange(true)) return;
    state_->sink(std::move(value));
  }
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  Payload payload;
  Caller caller;
  Reply reply;
};

// Receives every call the permission check admitted that is not an extension
// ("plugin:") command. Runs on the main thread; it must not block.
using CommandHandler = std::function<void(Invocation)>;

// The permission check consulted for every call before any handler sees it.
// Returns true when a grant admits the call.
class Acl {
 public:
  virtual ~Acl() = default;
  virtual bool allowed(const std::string& key, const Caller& caller) const = 0;
  // Adds a run-time capability; false when a permission is unknown or the
  // identifier already exists.
  virtual bool add_capability(const std::string& identifier, const std::vector<std::string>& windows,
                              const std::vector<std::string>& permissions) = 0;
};

// The page's per-call channel ("__CHANNEL__:" + callback id): messages reach
// the page in the order they were sent. Safe from any thread.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::uint64_t id() const = 0;
  // False when the page is gone (the caller should stop sending).
  virtual bool send_json(std::string json) = 0;
  virtual bool send_bytes(std::vector<std::uint8_t> bytes) = 0;
};

}  // namespace velun_shell
