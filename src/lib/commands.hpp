#pragma once
// The one list of the program's native commands. A command is declared once,
// as its row in lib/commands.cpp (name, mode, owning module, typed arguments
// and states, written with the descriptions of commands/row.hpp), and its
// body lives in the owning module. Everything else is derived from the rows:
// the routing, the argument decoding and the rejection texts (lib/dispatch),
// the permission manifest and the grants of the window "main" (lib/acl), and
// the command names the page may call (a test reads the page's list against
// this table). A command that is not here exists nowhere.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "velun_shell/app_handle.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_lib::commands {

namespace schema {
struct Type;
}

// Where the command's body runs.
enum class Mode : std::uint8_t {
  Main,   // on the main thread, settled before the handler returns
  Async,  // as a task on the run time's workers
  Pool,   // as a task whose blocking body runs on the run time's blocking pool
};

// Which code a body that ended without a result (a blocking job that was
// lost, or an exception) gives.
enum class Family : std::uint8_t {
  Keys,            // "key_access_failed"
  SessionToken,    // "keychain_task_failed"
  Journal,         // "upload_journal_failed"
  Clipboard,       // "clipboard_task_failed"
  DesktopConfirm,  // "desktop_failed"
  Network,         // "network"
  DeviceName,      // no rejection: the reply "Computer"
  Files,           // "file_io"
  Notification,    // "notification_failed"
};

// How a successful result travels: JSON, or raw bytes.
enum class ReplyKind : std::uint8_t { Json, Bytes };
// How a rejection travels: an error code as a JSON string, or an error
// object (the transfer commands' {"code"} / {"status", "code", "retryAfter"}).
enum class ErrorKind : std::uint8_t { Code, Object };

// Where a declared argument comes from.
enum class Source : std::uint8_t {
  Page,         // the page's argument object, by key
  State,        // a managed state, by type
  WebView,      // the calling web view
  Window,       // the window of the calling web view
  Application,  // the application handle
};

struct Argument {
  std::string_view key;  // empty for the application handle
  Source source = Source::Page;
  bool optional = false;                    // Page: absent or null means not given
  const schema::Type& (*type)() = nullptr;  // Page: the JSON shape
  bool (*registered)(const velun_shell::States&) = nullptr;  // State: whether it is registered
};

// Decodes the call's arguments and runs the body (hands it to the blocking
// pool for a pool command), settling the reply.
using Step = void (*)(velun_shell::AppHandle& app, const velun_shell::Invocation& call, velun_shell::Reply& reply);

struct Command {
  std::string_view name;
  Mode mode;
  Family family;
  // The module whose namespace holds the body (velun_lib::<owner>::commands).
  // A row whose module is not built yet names the module it will live in.
  std::string_view owner;
  bool built;  // false: the interim body answers "not_available"
  ReplyKind reply;
  ErrorKind error;
  std::span<const Argument> arguments;  // in decoding order
  Step step;
};

// Runs one call of command in its mode: at once on the calling (main)
// thread, or as a task on the run time for which nothing waits. Every call
// is settled once; an exception that reaches the end of the command rejects
// it with its family's code and one line on standard error.
void handle(const Command& command, velun_shell::AppHandle& app, velun_shell::Invocation call);

// The program's commands.
std::span<const Command> all();

// The command with exactly this name (byte for byte) in table, or nullptr.
const Command* find(std::span<const Command> table, std::string_view name);

// Names that have their two permissions in the program's manifest but no
// command and no grant.
std::span<const std::string_view> permission_only_names();

// The rejection code of a body that ended without a result, or nullopt for
// the family that answers with a fixed reply instead (DeviceName: "Computer").
std::optional<std::string_view> job_failed_code(Family family);

// The interim rejection of commands whose body has not been built yet.
inline constexpr std::string_view not_available = "not_available";

}  // namespace velun_lib::commands
