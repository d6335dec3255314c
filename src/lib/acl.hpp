#pragma once
// The command permission tables handed to the shell: the program's manifest,
// the manifests of the shell's areas and extensions, the grants of the window
// "main", and the capabilities added at run time.
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/commands.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_lib::acl {

// The key of the program's own manifest.
inline constexpr std::string_view app_manifest = "__app-acl__";

struct Permission {
  std::vector<std::string> allow;  // command names (without "plugin:" and area)
  std::vector<std::string> deny;
};

struct Manifest {
  std::optional<std::vector<std::string>> default_set;  // permission identifiers
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, std::vector<std::string>, std::less<>> sets;
};

struct Grant {
  enum class Context { Local, Remote };
  Context context = Context::Local;
  std::vector<std::string> remote_urls;  // Remote: page address patterns
  std::vector<std::string> windows;      // window label patterns ("*" and "?" wildcards)
  std::vector<std::string> webviews;     // web view label patterns
  std::optional<std::string> scope;
};

struct Capability {
  std::string identifier;
  Grant::Context context = Grant::Context::Local;
  std::vector<std::string> remote_urls;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  // "permission" for the program's own, "manifest:permission" otherwise
  // ("core:event:allow-emit-to").
  std::vector<std::string> permissions;
};

class Tables final : public velun_shell::Acl {
 public:
  explicit Tables(std::map<std::string, Manifest, std::less<>> manifests);

  bool allowed(const std::string& key, const velun_shell::Caller& caller) const override;
  bool add_capability(const std::string& identifier, const std::vector<std::string>& windows,
                      const std::vector<std::string>& permissions) override;
  // The same, with the reason of a refusal; nothing is added then.
  std::expected<void, std::string> add(const Capability& capability);

  // Inspection.
  std::size_t grant_count(std::string_view key) const;
  std::size_t denied_count(std::string_view key) const;
  std::vector<std::string> allowed_keys() const;
  std::optional<Manifest> manifest(std::string_view key) const;
  std::vector<std::string> manifest_keys() const;
  // The program's own commands are checked like the extensions'.
  static constexpr bool checks_app_commands = true;

 private:
  using GrantTable = std::map<std::string, std::vector<Grant>, std::less<>>;

  mutable std::mutex mutex_;
  std::map<std::string, Manifest, std::less<>> manifests_;
  GrantTable allowed_;
  GrantTable denied_;
  std::vector<std::string> capabilities_;
};

// The permission key of a command of a manifest: the program's commands by
// name, the others as "plugin:<area>|<command>" ("core:event" -> "event").
std::string command_key(std::string_view manifest, std::string_view command);

// "allow-" or "deny-" and the command name with "_" written as "-".
std::string permission_name(std::string_view prefix, std::string_view command);

// The tables with the capability of the window "main" in place: for the
// program's commands, or for another command table (a test build's).
std::unique_ptr<Tables> build_tables();
std::unique_ptr<Tables> build_tables(std::span<const commands::Command> table);

// As the shell takes them.
std::unique_ptr<velun_shell::Acl> build_permission_tables();

}  // namespace velun_lib::acl
