#include "extensions/updater/updater.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "bridge/protocol.hpp"

namespace velun_shell::detail {

using nlohmann::json;

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30'000};

// A found release the page holds by its rid, with its archive once
// downloaded. One download or install runs at a time.
class FoundUpdate final : public Resource {
 public:
  explicit FoundUpdate(updater::Release release) : release(std::move(release)) {}
  // Main thread: never waits for an install to end; a running download
  // stops, and the archive goes with the last holder of the update.
  void close() override {
    stop.request_stop();
    std::unique_lock lock(mutex, std::try_to_lock);
    if (lock) archive.reset();
  }

  const updater::Release release;
  std::mutex mutex;
  std::optional<updater::Download> archive;
  std::atomic<bool> busy{false};
  std::stop_source stop;
};

std::string reply_for(const updater::Release& release, const std::string& current, std::uint32_t rid) {
  json raw = json::parse(release.raw_json, nullptr, false);
  return json{{"rid", rid},
              {"version", release.version},
              {"currentVersion", current},
              {"date", release.date.empty() ? json(nullptr) : json(release.date)},
              {"body", release.notes},
              {"rawJson", raw}}
      .dump();
}

std::shared_ptr<Channel> event_channel(PluginContext& context, const PluginCall& call, const json& args) {
  auto it = args.find("onEvent");
  if (it == args.end() || !it->is_string()) return nullptr;
  auto id = channel_id_from_text(it->get<std::string>());
  return id ? context.outbox.view_channel(call.view_id, *id) : nullptr;
}

updater::DownloadEvents events_to(std::shared_ptr<Channel> channel) {
  if (!channel) return {};
  updater::DownloadEvents events;
  events.started = [channel](std::optional<std::uint64_t> length) {
    json data = json::object();
    if (length) data["contentLength"] = *length;
    channel->send_json(json{{"event", "Started"}, {"data", data}}.dump());
  };
  events.progress = [channel](std::uint64_t chunk) {
    channel->send_json(json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}.dump());
  };
  events.finished = [channel] { channel->send_json(R"({"event":"Finished"})"); };
  return events;
}

Updater* updater_of(PluginContext& context, PluginCall& call) {
  if (context.updater == nullptr) call.reply.reject_json(kNotAvailable);
  return context.updater;
}

}  // namespace

Updater::Updater(updater::Settings settings, Spawn spawn)
    : settings_(std::make_shared<const updater::Settings>(std::move(settings))), spawn_(std::move(spawn)) {}

Updater::~Updater() {
  if (!gate_) return;  // moved from
  std::lock_guard lock(gate_->mutex);
  gate_->open = false;
}

void Updater::check(PluginContext& context, PluginCall& call) {
  with_arguments(call, [&](const json& args) -> std::expected<void, std::string> {
    auto timeout = optional_arg<std::uint64_t>(call, args, "timeout");
    if (!timeout) return std::unexpected(timeout.error());
    const std::chrono::milliseconds limit =
        timeout->has_value() ? std::chrono::milliseconds(std::min<std::uint64_t>(**timeout, 86'400'000))
                             : kDefaultTimeout;
    spawn_([settings = settings_, gate = gate_, limit, reply = call.reply, resources = &context.resources]() mutable {
      auto found = updater::check(*settings, limit, {});
      if (!found) return reply.reject_json(json(found.error()).dump());
      if (!*found) return reply.resolve_json("null");
      auto update = std::make_shared<FoundUpdate>(std::move(**found));
      std::optional<std::uint32_t> rid;
      {
        std::lock_guard lock(gate->mutex);
        if (gate->open) rid = resources->add(update);
      }
      if (!rid) return reply.reject_json(kNotAvailable);
      reply.resolve_json(reply_for(update->release, settings->current_version, *rid));
    });
    return {};
  });
}

void Updater::download(PluginContext& context, PluginCall& call, bool fetch, bool install) {
  with_arguments(call, [&](const json& args) -> std::expected<void, std::string> {
    auto rid = required_arg<std::uint64_t>(call, args, "rid");
    if (!rid) return std::unexpected(rid.error());
    auto update = *rid > UINT32_MAX ? nullptr
                                    : std::dynamic_pointer_cast<FoundUpdate>(
                                          context.resources.get(static_cast<std::uint32_t>(*rid)));
    if (!update) {
      call.reply.reject_json("\"resource_not_found\"");
      return {};
    }
    if (update->busy.exchange(true)) {
      call.reply.reject_json("\"update_busy\"");
      return {};
    }
    auto events = events_to(fetch ? event_channel(context, call, args) : nullptr);
    spawn_([settings = settings_, update, events = std::move(events), fetch, install,
            reply = call.reply]() mutable {
      auto outcome = [&]() -> std::expected<void, std::string> {
        // A program the package manager updates is refused before anything
        // is fetched.
        if (auto layout = updater::layout_of(settings->executable); install && !layout) {
          return std::unexpected(layout.error());
        }
        if (fetch) {
          auto archive = updater::download(*settings, update->release, events, update->stop.get_token());
          if (!archive) return std::unexpected(archive.error());
          std::lock_guard lock(update->mutex);
          update->archive = std::move(*archive);
        }
        if (!install) return {};
        std::lock_guard lock(update->mutex);
        if (!update->archive) return std::unexpected("update_not_downloaded");
        return updater::apply(*settings, update->release, *update->archive);
      }();
      update->busy = false;
      if (!outcome) return reply.reject_json(json(outcome.error()).dump());
      reply.resolve_json("null");
    });
    return {};
  });
}

void updater_check(PluginContext& context, PluginCall& call) {
  if (auto* updater = updater_of(context, call)) updater->check(context, call);
}
void updater_download(PluginContext& context, PluginCall& call) {
  if (auto* updater = updater_of(context, call)) updater->download(context, call, true, false);
}
void updater_install(PluginContext& context, PluginCall& call) {
  if (auto* updater = updater_of(context, call)) updater->download(context, call, false, true);
}
void updater_download_and_install(PluginContext& context, PluginCall& call) {
  if (auto* updater = updater_of(context, call)) updater->download(context, call, true, true);
}

}  // namespace velun_shell::detail
