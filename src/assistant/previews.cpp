/*
 * Answers two questions about an item without changing it: which name a rename would end with, and
 * which tags it carries. Each command hands its step to read_as, which runs it on a session copy
 * through the runtime's workers. The value travels as JSON inside the Outcome and is turned back
 * into its own type just before `done` is called.
 */
#include "assistant/previews.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "assistant/confinement.hpp"
#include "assistant/mutation.hpp"
#include "assistant/platform/platform.hpp"
#include "assistant/tags.hpp"
#include "assistant/work.hpp"
#include "velun_platform/files.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace {

namespace files = velun_platform::files;

// The plain name is candidate 1, so this leaves room for 999 numbered forms.
constexpr std::uint64_t kCandidates = 1'000;

std::string denied() { return "assistant_path_denied"; }

// The candidate's name for n: the name itself first, then its numbered forms.
std::expected<std::string, std::string> candidate(std::string_view name, std::uint64_t n) {
  if (n == 1) return std::string(name);
  return bounded_conflict_name(name, n);
}

}  // namespace

std::expected<std::string, std::string> rename_target(const Session& session, std::string_view path,
                                                      std::string_view name) {
  // Comes before the path is resolved, so an unusable name is reported as such whatever the path
  // is.
  if (!safe_name(name)) return std::unexpected(std::string("invalid_name"));
  auto item = session.resolve(path, false);
  if (!item) return std::unexpected(std::move(item.error()));
  const auto roots = session.roots();
  // Renaming a root would move away the very folder the grant names.
  if (std::ranges::any_of(roots, [&](const auto& root) { return same_components(root, *item); }))
    return std::unexpected(denied());
  const auto parent = item->parent_path();
  // Also catches "/", whose parent is itself, and a path ending in a slash, which has no last
  // name.
  if (!item->has_filename() || parent.empty() || parent == *item) return std::unexpected(denied());
  // A name can be acceptable by itself and still be denied at this place, so the joined path is
  // checked too.
  if (denied_components(parent / std::string(name))) return std::unexpected(denied());
  // The name is only looked up, not held, so it can be taken between this answer and the rename.
  for (std::uint64_t n = 1; n <= kCandidates; ++n) {
    auto chosen = candidate(name, n);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    const auto target = parent / *chosen;
    // Has to precede the lookup, which would find the item itself and count its name as taken:
    // renaming an item to its present name gives that name back, not a numbered one.
    if (same_components(target, *item)) return chosen;
    const auto found = files::status(target);
    if (!found) {
      // Only a definite "not found" makes a name free. After any other failure it is unknown
      // whether the name is taken, so the search stops instead of trying the next number.
      if (found.error().kind == files::Error::Kind::not_found) return chosen;
      return std::unexpected(std::string("file_io"));
    }
  }
  return std::unexpected(std::string("name_conflict"));
}

std::expected<std::vector<std::string>, std::string> item_tags(const Session& session, std::string_view path) {
  auto item = session.resolve(path, false);
  if (!item) return std::unexpected(std::move(item.error()));
  auto opened = platform::open_file(*item);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Tags are read through the descriptor that passed the regular-file check, not by a second
  // lookup of the path.
  return read_tags(*opened);
}

namespace commands {
namespace {

// The read frame around a step whose value becomes the reply as T.
template <class T, class Step>
void read_as(Assistant& assistant, velun_shell::AppHandle& app, const std::optional<std::string>& activity, Step step,
             Answer<T> done) {
  // The step's value must convert to JSON here and back to T in the reply, so a new command needs
  // a type that JSON can carry both ways.
  auto work = [step = std::move(step)](Session& copy) -> Outcome {
    auto value = step(copy);
    if (!value) return std::unexpected(std::move(value.error()));
    return nlohmann::json(std::move(*value));
  };
  session_read_for(assistant, runtime_workers(app.runtime()), activity, std::move(work),
                   [done = std::move(done)](Outcome outcome) {
                     if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                     done(outcome->get<T>());
                   });
}

}  // namespace

void assistant_rename_preview(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                              const std::string& name, std::optional<std::string> activity_id,
                              Answer<std::string> done) {
  // Path and name are captured by value because the work may run after the caller's references are
  // gone.
  read_as<std::string>(assistant, app, activity_id,
                       [path, name](const Session& copy) { return rename_target(copy, path, name); },
                       std::move(done));
}

void assistant_tags(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                    std::optional<std::string> activity_id, Answer<std::vector<std::string>> done) {
  read_as<std::vector<std::string>>(assistant, app, activity_id,
                                    [path](const Session& copy) { return item_tags(copy, path); }, std::move(done));
}

}  // namespace commands
}  // namespace velun_lib::assistant
