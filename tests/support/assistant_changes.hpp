#pragma once
// What tests of approved changes share: a temporary home with one granted
// folder ("Docs"), a real session opened on it, and the permit and execute
// calls answered as text.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/mutation.hpp"
#include "assistant/opening.hpp"
#include "assistant/permits.hpp"
#include "assistant/persistence.hpp"
#include "assistant/platform/platform.hpp"
#include "assistant/tags.hpp"
#include "support/assistant_work.hpp"
#include "support/home_at.hpp"
#include "support/temp_folder.hpp"

namespace velun_test {

namespace fs = std::filesystem;
namespace assistant = velun_lib::assistant;

inline constexpr const char* kChangesUser = "0b6f4f4e-58c4-4b43-9f1e-6f3c2a1d9e77";
// Cloud file ids of copy records.
inline constexpr const char* kFileA = "7a1d3c5e-0b2f-4e6a-9c8d-1f2e3a4b5c6d";
inline constexpr const char* kFileB = "8b2e4d6f-1c3a-4f7b-8d9e-2a3b4c5d6e7f";
inline constexpr const char* kFileC = "9c3f5e7a-2d4b-4a8c-9e0f-3b4c5d6e7f80";

// A file's Finder tags, or one text naming the error.
inline std::vector<std::string> tags_now(const fs::path& path) {
  auto file = assistant::platform::open_file(path);
  if (!file) return {"<" + file.error() + ">"};
  auto tags = assistant::read_tags(*file);
  return tags ? *tags : std::vector<std::string>{"<" + tags.error() + ">"};
}
inline bool write_tags_of(const fs::path& path, const std::vector<std::string>& tags) {
  auto file = assistant::platform::open_file(path);
  return file && assistant::write_tags(*file, tags);
}

// A change as the page sends it.
inline assistant::Mutation change(const nlohmann::json& operation) {
  auto read = assistant::mutation_argument(operation);
  if (!read) throw std::invalid_argument(read.error());
  return *read;
}

// The outcome of an asynchronous call, waited for (bounded).
inline assistant::Outcome outcome_of(const std::function<void(assistant::Reply)>& start) {
  auto promise = std::make_shared<std::promise<assistant::Outcome>>();
  auto future = promise->get_future();
  start([promise](assistant::Outcome outcome) { promise->set_value(std::move(outcome)); });
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return std::unexpected(std::string("<no reply>"));
  return future.get();
}

class ChangesHome {
 public:
  // Every job ends while the engine and the folders it works in are still there.
  ~ChangesHome() { workers->join(); }
  explicit ChangesHome(const std::string& docs_name = "Docs") : docs(fs::canonical(temp.folder("home/" + docs_name))) {
    services.trash.where.data_home = temp.folder("trash-data");
    services.trash.where.uid = ::getuid();
  }

  // Saves store (its roots default to Docs) and opens the session: the
  // roots' reply, or the error.
  std::string open(assistant::Store store = {}) {
    if (store.roots.empty()) store.roots = {docs};
    if (!save_store(store_path, store)) return "<not saved>";
    return reopen();
  }
  std::string reopen() {
    return answer([&](assistant::Reply reply) {
      assistant::open_session(engine, workers, kChangesUser, data, std::move(reply));
    });
  }

  // A permit id, or the error code.
  std::string permit(const nlohmann::json& operation, const std::optional<assistant::Stamp>& expected,
                     const std::optional<std::string>& activity = std::nullopt) {
    auto outcome = outcome_of([&](assistant::Reply reply) {
      assistant::issue_permit(engine, workers, change(operation), expected, activity, std::move(reply));
    });
    return outcome ? outcome->get<std::string>() : outcome.error();
  }
  // The permit for the object at path as it is now.
  std::string permit_now(const nlohmann::json& operation, const fs::path& path) {
    auto now = assistant::stamp(path);
    if (!now) return "<no stamp: " + now.error() + ">";
    return permit(operation, *now);
  }
  // The reply object, or the error code.
  assistant::Outcome execute(const std::string& permit, const std::optional<std::string>& activity = std::nullopt) {
    return outcome_of([&](assistant::Reply reply) {
      assistant::execute_permit(engine, workers, permit, activity, services, std::move(reply));
    });
  }
  assistant::Outcome set_tags(const std::string& permit, const std::optional<std::string>& activity = std::nullopt) {
    return outcome_of([&](assistant::Reply reply) {
      assistant::set_tags_permit(engine, workers, permit, activity, services, std::move(reply));
    });
  }

  assistant::Session live() {
    auto slot = engine.session()->lock();
    if (!slot || !**slot) return {};
    return (**slot)->clone();
  }
  assistant::Store stored() {
    auto loaded = assistant::persistence::load(store_path, false);
    return loaded ? *loaded : assistant::Store{};
  }
  std::optional<assistant::CopyRecord> stored_record(const std::string& file_id) {
    auto text = velun_platform::files::read_file(assistant::persistence::record_path(store_path, file_id));
    if (!text) return std::nullopt;
    return assistant::persistence::parse_copy(*text);
  }

  TempFolder temp;
  fs::path home = fs::canonical(temp.folder("home"));
  HomeAt at{home};
  fs::path docs;
  fs::path data = temp.folder("data");
  fs::path store_path = data / "assistant" / (std::string(kChangesUser) + ".json");
  assistant::Assistant engine{std::make_shared<velun_lib::assistant::content::SharedPolicies>()};
  std::shared_ptr<ThreadWorkers> workers = std::make_shared<ThreadWorkers>();
  assistant::Services services;
};

// A reply's text: the JSON value, or the error code.
inline std::string text(const assistant::Outcome& outcome) { return outcome ? outcome->dump() : outcome.error(); }

}  // namespace velun_test
