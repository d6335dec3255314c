#pragma once
// The one list of the program's native commands. Everything that knows about
// commands is derived from it: the permission manifest and the grants of the
// window "main" (lib/acl), the routing and argument decoding of the command
// handler (lib/dispatch). A command added here is granted and routed; a
// command that is not here exists nowhere.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velun_lib::commands {

class Call;

// Where the command's body runs.
enum class Mode : std::uint8_t {
  Main,   // on the main thread, settled before the handler returns
  Async,  // as a task on the run time's workers
  Pool,   // as a task whose blocking steps run on the run time's blocking pool
};

// Which code a blocking job that ended without a result gives.
enum class Family : std::uint8_t {
  Keys,            // "key_access_failed"
  SessionToken,    // "keychain_task_failed"
  Journal,         // "upload_journal_failed"
  Clipboard,       // "clipboard_task_failed"
  DesktopConfirm,  // "desktop_failed"
  Network,         // "network"
  DeviceName,      // no rejection: the reply "Mac"
  Files,           // "file_io"
};

// How a successful result travels.
enum class ReplyKind : std::uint8_t { Json, Bytes };
// How a rejection travels: an error code as a JSON string, or the transfer
// commands' error object {"code"} / {"status", "code", "retryAfter"}.
enum class ErrorKind : std::uint8_t { Code, UploadError };

// The managed states that command bodies use, by their short names.
enum class StateId : std::uint8_t {
  Shutdown,
  Requests,
  Confirmations,
  Assistant,
  WindowState,
  Transfers,
  TransferWork,
  Refreshes,
  DownloadStorage,
  UploadJournal,
  KeyManager,
  FileMenu,
  Desktop,
};

using Body = void (*)(Call);

struct Command {
  std::string_view name;
  Mode mode;
  Family family;
  std::string_view owner;  // the module the body belongs to
  // The declared arguments in decoding order, as "key:type" items separated
  // by ", " (grammar in commands/schema.hpp). Implicit arguments are written
  // "key:$State", "key:$webview" or "key:$window".
  std::string_view arguments;
  ReplyKind reply;
  ErrorKind error;
  Body body;
};

// Records that travel as arguments: name, fields ("key:type" as above, in
// declaration order), and how strictly they are read.
struct RecordSchema {
  std::string_view name;
  std::string_view fields;
  bool strict;       // an unknown key is refused (else skipped)
  bool array_form;   // also accepted as an array of the field values in order
  std::string_view tag = {};  // tagged union: the key that names the variant
};

// Variants of a tagged record: the owning record's name, the tag value, fields.
struct VariantSchema {
  std::string_view record;
  std::string_view tag_value;
  std::string_view fields;
};

// Enumerations that travel as texts.
struct ChoiceSchema {
  std::string_view name;
  std::string_view values;  // separated by "|"
};

std::span<const Command> all();
std::span<const RecordSchema> records();
std::span<const VariantSchema> variants();
std::span<const ChoiceSchema> choices();

// The command with exactly this name (byte for byte), or nullptr.
const Command* find(std::string_view name);

// Names that have their two permissions in the program's manifest but no
// command and no grant.
std::span<const std::string_view> permission_only_names();

// The rejection code of a failed blocking job, or nullopt for the family
// that answers with a fixed reply instead (DeviceName).
std::optional<std::string_view> job_failed_code(Family family);

// The interim rejection of commands whose body has not been built yet.
inline constexpr std::string_view not_available = "not_available";

}  // namespace velun_lib::commands
