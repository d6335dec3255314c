#include "transfer/transfer.hpp"

#include <chrono>

#include "transfer/encrypt_upload.hpp"

namespace velun_lib::transfer {

void cleanup_uploads(const std::filesystem::path& cache_dir, const std::vector<std::string>& retained) {
  cleanup_uploads_in(cache_dir, retained, std::chrono::system_clock::now());
}

}  // namespace velun_lib::transfer
