#include "upload_journal.hpp"

namespace velun_lib::upload_journal {

std::expected<std::shared_ptr<UploadJournal>, std::string> UploadJournal::open(const std::filesystem::path&) {
  return std::make_shared<UploadJournal>();
}

std::expected<std::vector<std::string>, std::string> UploadJournal::retained_paths() const { return {}; }

}  // namespace velun_lib::upload_journal
