#pragma once
// The assistant's bookkeeping of protected downloads, as the download code
// calls it. Interim form: records nothing and always succeeds; the
// assistant's content records replace it.
#include <expected>
#include <filesystem>
#include <string>

namespace velun_lib::assistant::content {

std::expected<void, std::string> protect_download(const std::filesystem::path& data_dir, const std::string& user_id,
                                                  const std::string& file_id, const std::filesystem::path& path,
                                                  bool encrypted);

}  // namespace velun_lib::assistant::content
