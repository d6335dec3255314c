/*
 * Finds the user's folders through GLib, where downloads falls back to a folder under the home
 * directory and named gives no value when nothing is configured.
 */
#include "velun_platform/user_folders.hpp"

#include <glib.h>

namespace velun_platform::user_folders {

std::optional<std::filesystem::path> downloads() {
  if (const gchar* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); named != nullptr && *named != '\0')
    return std::filesystem::path(named);
  const gchar* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::nullopt;
  // The fallback path is only composed here; nothing checks that it exists.
  return std::filesystem::path(home) / "Downloads";
}

std::optional<std::filesystem::path> named(Named folder) {
  // Desktop remains the choice when neither comparison below matches.
  GUserDirectory directory = G_USER_DIRECTORY_DESKTOP;
  if (folder == Named::documents) directory = G_USER_DIRECTORY_DOCUMENTS;
  if (folder == Named::download) directory = G_USER_DIRECTORY_DOWNLOAD;
  const gchar* path = g_get_user_special_dir(directory);
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::filesystem::path(path);
}

}  // namespace velun_platform::user_folders
