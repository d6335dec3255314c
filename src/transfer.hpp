#pragma once
// Native transfer steps: the registry of running transfers, the set of
// running transfer work, and the clean-up of upload temporaries.
//
// Interim form: the managed states exist empty and the clean-up keeps
// everything; the transfer work fills them in.
#include <filesystem>
#include <string>
#include <vector>

namespace velun_lib::transfer {

// Running transfers by id, the running count and the closing flag.
class Transfers {
 public:
  Transfers() = default;
};

// Ids of transfer work the page reports as running.
class TransferWork {
 public:
  TransferWork() = default;
};

// Deletes stale upload temporaries in the cache folder's "uploads", keeping
// the retained ones (paths that upload-journal records still reference).
void cleanup_uploads(const std::filesystem::path& cache_dir, const std::vector<std::string>& retained);

}  // namespace velun_lib::transfer
