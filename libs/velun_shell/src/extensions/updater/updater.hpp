#pragma once
// The updater extension's commands:
// - "plugin:updater|check" {timeout (ms)}: null, or the newer release the
//   update host offers, held as a resource: {rid, version, currentVersion,
//   date, body, rawJson}; "plugin:resources|close" {rid} releases it.
// - "|download" {rid, onEvent}: fetches the archive into a private
//   temporary file, telling the channel Started {contentLength}, Progress
//   {chunkLength} and Finished.
// - "|install" {rid}: checks the downloaded archive's signature and
//   installs it.
// - "|download_and_install" {rid, onEvent}: both.
// Failures reject with an "update_..." code; without an endpoint (a shell
// built without the updater's settings) every command answers
// "not_available".
#include <functional>
#include <memory>
#include <mutex>

#include "extensions/command/command.hpp"
#include "extensions/updater/update.hpp"

namespace velun_shell::detail {

class Updater {
 public:
  // Runs blocking work off the main thread.
  using Spawn = std::function<void(std::function<void()>)>;
  Updater(updater::Settings settings, Spawn spawn);
  // Work still running afterwards no longer reaches the bridge's resources.
  ~Updater();
  Updater(Updater&&) = default;

  void check(PluginContext& context, PluginCall& call);
  void download(PluginContext& context, PluginCall& call, bool download, bool install);

 private:
  // Open while the resources a check adds its release to exist.
  struct Gate {
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<const updater::Settings> settings_;
  Spawn spawn_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

void updater_check(PluginContext& context, PluginCall& call);
void updater_download(PluginContext& context, PluginCall& call);
void updater_install(PluginContext& context, PluginCall& call);
void updater_download_and_install(PluginContext& context, PluginCall& call);

}  // namespace velun_shell::detail
