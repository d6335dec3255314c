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

// JSON text (normally an object of arguments) or raw bytes.
struct Payload {
  struct Json {
    std::string text;
  };
  struct Bytes {
    std::vector<std::uint8_t> data;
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
