#include "lib/commands/call.hpp"

#include <nlohmann/json.hpp>

namespace velun_lib::commands {
namespace {

const nlohmann::json& null_value() {
  static const nlohmann::json null;
  return null;
}

}  // namespace

Call::Call(velun_shell::AppHandle& app, const Command& command, velun_shell::Caller caller,
           std::shared_ptr<const nlohmann::json> payload, std::vector<BoundChannel> channels,
           velun_shell::Reply reply)
    : app_(&app),
      command_(&command),
      shared_(std::make_shared<Shared>(
          Shared{std::move(caller), std::move(payload), std::move(channels), std::move(reply)})) {}

const nlohmann::json* Call::find(std::string_view key) const {
  const auto& payload = shared_->payload;
  if (!payload || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  if (it == payload->end() || it->is_null()) return nullptr;
  return &*it;
}

const nlohmann::json& Call::value(std::string_view key) const {
  const auto* found = find(key);
  return found ? *found : null_value();
}

std::string Call::text(std::string_view key) const { return value(key).get<std::string>(); }

std::optional<std::string> Call::optional_text(std::string_view key) const {
  const auto* found = find(key);
  if (!found) return std::nullopt;
  return found->get<std::string>();
}

std::uint64_t Call::integer(std::string_view key) const { return value(key).get<std::uint64_t>(); }

std::optional<std::uint64_t> Call::optional_integer(std::string_view key) const {
  const auto* found = find(key);
  if (!found) return std::nullopt;
  return found->get<std::uint64_t>();
}

bool Call::boolean(std::string_view key) const { return value(key).get<bool>(); }

std::optional<bool> Call::optional_boolean(std::string_view key) const {
  const auto* found = find(key);
  if (!found) return std::nullopt;
  return found->get<bool>();
}

std::shared_ptr<velun_shell::Channel> Call::channel(std::string_view key) const {
  for (const auto& bound : shared_->channels) {
    if (bound.key == key) return bound.channel;
  }
  return nullptr;
}

void Call::reject(std::string_view code) const {
  nlohmann::json error = std::string(code);
  if (command_->error == ErrorKind::UploadError) error = nlohmann::json{{"code", std::string(code)}};
  shared_->reply.reject_json(error.dump());
}

void Call::reject_argument(std::string_view key, std::string_view message) const {
  shared_->reply.reject_text("invalid args `" + std::string(key) + "` for command `" + std::string(command_->name) +
                             "`: " + std::string(message));
}

void Call::job_failed() const {
  const auto code = job_failed_code(command_->family);
  if (!code) {
    resolve_json(nlohmann::json("Mac").dump());
    return;
  }
  reject(*code);
}

void reject_not_available(const Call& call) { call.reject(not_available); }

}  // namespace velun_lib::commands
