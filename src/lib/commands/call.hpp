#pragma once
// One decoded command call as its body sees it: the validated arguments, the
// application, the caller, the blocking pool, and the one reply.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/commands.hpp"
#include "velun_shell/app_handle.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_lib::commands {

class Call {
 public:
  struct BoundChannel {
    std::string key;
    std::shared_ptr<velun_shell::Channel> channel;
  };

  // payload may be null for a command without page arguments.
  Call(velun_shell::AppHandle& app, const Command& command, velun_shell::Caller caller,
       std::shared_ptr<const nlohmann::json> payload, std::vector<BoundChannel> channels,
       velun_shell::Reply reply);

  velun_shell::AppHandle& app() const { return *app_; }
  const Command& command() const { return *command_; }
  const velun_shell::Caller& caller() const { return shared_->caller; }

  // Page arguments. Decoding has checked every declared argument already, so
  // these only read: a required argument is present and of its type; an
  // optional one that was absent or null reads as nullopt.
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::uint64_t integer(std::string_view key) const;
  std::optional<std::uint64_t> optional_integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  // Records, lists and enumerations, as the checked JSON value (null when an
  // optional argument was not given). The owning module binds it to its type.
  const nlohmann::json& value(std::string_view key) const;
  std::shared_ptr<velun_shell::Channel> channel(std::string_view key) const;
  // A managed state; decoding has checked that the states the command
  // declares are registered.
  template <class T>
  std::shared_ptr<T> state() const {
    return app().states().state<T>();
  }

  // Settling. Every call is settled exactly once; later settles are ignored.
  void resolve_json(std::string json_text) const { shared_->reply.resolve_json(std::move(json_text)); }
  void resolve_null() const { resolve_json("null"); }
  void resolve_bytes(std::vector<std::uint8_t> bytes) const { shared_->reply.resolve_bytes(std::move(bytes)); }
  // Rejects with an error code, in the command's error form: a JSON string,
  // or {"code": code} for the transfer commands that reject with an object.
  void reject(std::string_view code) const;
  // Rejects an argument that the owning module's own reader refused, worded
  // like the handler's decoding errors.
  void reject_argument(std::string_view key, std::string_view message) const;

  // Reads a record argument with its owning module's reader, which returns
  // std::expected<T, E> where E is a text or has a `message`. On a refusal
  // the call is settled as above and nullopt returned.
  template <class Decode>
  auto read(std::string_view key, Decode decode) const
      -> std::optional<typename std::invoke_result_t<Decode, const nlohmann::json&>::value_type> {
    auto decoded = decode(value(key));
    if (decoded) return std::move(*decoded);
    if constexpr (std::is_convertible_v<decltype(decoded.error()), std::string_view>) {
      reject_argument(key, decoded.error());
    } else {
      reject_argument(key, decoded.error().message);
    }
    return std::nullopt;
  }
  // Rejects with a whole error object (JSON text) of the transfer commands.
  void reject_object(std::string json_object) const { shared_->reply.reject_json(std::move(json_object)); }
  // The reply a failed blocking job gives: the family's code, or "Mac" for
  // the device name.
  void job_failed() const;

  // Runs job on the blocking pool; then continues with its result on a run
  // time worker (a job without a result value hands on Runtime::Unit). A job
  // that ends without a result settles the call through job_failed(), and
  // then is not called. Job and then are copied into the run time's queue.
  template <class Job, class Then>
  void blocking(Job job, Then then) const {
    app().runtime().spawn_blocking(std::move(job), [call = *this, then = std::move(then)](auto result) mutable {
      if (!result) {
        call.job_failed();
        return;
      }
      call.app().runtime().spawn(
          [then = std::move(then), value = std::make_shared<std::decay_t<decltype(*result)>>(std::move(*result))]() mutable {
            then(std::move(*value));
          });
    });
  }

 private:
  struct Shared {
    velun_shell::Caller caller;
    std::shared_ptr<const nlohmann::json> payload;
    std::vector<BoundChannel> channels;
    velun_shell::Reply reply;
  };
  const nlohmann::json* find(std::string_view key) const;

  velun_shell::AppHandle* app_;
  const Command* command_;
  std::shared_ptr<Shared> shared_;
};

// The interim body of a command whose module has not been built yet.
void reject_not_available(const Call& call);

}  // namespace velun_lib::commands
