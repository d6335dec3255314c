#include "velun_platform/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace velun_platform {
namespace {

// Our own schema: items carry exactly these two attributes (and the schema's
// name, which libsecret adds and matches on).
const SecretSchema& item_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};  // the reserved fields stay zero
    made.name = "app.velun.desktop.Secret";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return schema;
}

// libsecret prints its own warnings (for example when there is no session
// bus) straight to standard error. The store reports every failure as a
// value and writes no diagnostics, so those warnings are dropped; critical
// messages (misuse of the library) still go through.
void silence_library_warnings() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler(
        "libsecret",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// libsecret keeps secret values in its own non-pageable memory and wipes it
// when the last reference goes.
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

bool is_unreachable(const GError& error) {
  // Failures to reach the bus at all (no address, nobody listening, the
  // connection closed or timed out).
  if (error.domain == G_IO_ERROR) return error.code != G_IO_ERROR_CANCELLED;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// The error's message is never kept: it may quote what the service was asked.
StoreError to_store_error(const ErrorPtr& error) {
  if (!error) return StoreError::platform(-1);
  if (is_unreachable(*error)) return StoreError::unavailable();
  return StoreError::platform(error->code);
}

std::string label_of(const std::string& service, std::string_view account) {
  return service + " " + std::string(account);
}

}  // namespace

std::expected<void, StoreError> SecretServiceStore::set(std::string_view account,
                                                        std::span<const std::uint8_t> value) {
  silence_library_warnings();
  static const char empty[] = "";
  const auto* bytes = value.empty() ? empty : reinterpret_cast<const gchar*>(value.data());
  // secret_value_new copies the bytes into libsecret's wiped memory.
  ValuePtr secret(secret_value_new(bytes, static_cast<gssize>(value.size()), "application/octet-stream"));
  const std::string account_text(account);
  GError* raw_error = nullptr;
  // Storing with the same attributes replaces the existing item's value.
  const gboolean stored = secret_password_store_binary_sync(
      &item_schema(), SECRET_COLLECTION_DEFAULT, label_of(service_, account).c_str(), secret.get(), nullptr,
      &raw_error, "service", service_.c_str(), "account", account_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (!stored) return std::unexpected(to_store_error(error));
  return {};
}

std::expected<std::optional<SecretBytes>, StoreError> SecretServiceStore::get(std::string_view account) {
  silence_library_warnings();
  const std::string account_text(account);
  GError* raw_error = nullptr;
  ValuePtr secret(secret_password_lookup_binary_sync(&item_schema(), nullptr, &raw_error, "service",
                                                     service_.c_str(), "account", account_text.c_str(), nullptr));
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(to_store_error(error));
  if (!secret) return std::optional<SecretBytes>();
  gsize length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(secret_value_get(secret.get(), &length));
  SecretBytes bytes(data, data + length);
  return std::optional<SecretBytes>(std::move(bytes));
}

std::expected<void, StoreError> SecretServiceStore::delete_(std::string_view account) {
  silence_library_warnings();
  const std::string account_text(account);
  GError* raw_error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_sync(&item_schema(), nullptr, &raw_error, "service", service_.c_str(), "account",
                             account_text.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return std::unexpected(to_store_error(error));
  return {};
}

}  // namespace velun_platform
