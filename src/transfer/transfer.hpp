#pragma once
// Native transfer steps: the registry of running transfers and the set of
// running transfer work, progress reporting, the inspection and scanning of
// upload paths, the preparing and fingerprinting of upload sources, upload
// encryption and the upload steps, downloads into the Downloads folder and
// their publishing, and the clean-up of upload temporaries.
#include <filesystem>
#include <string>
#include <vector>

#include "transfer/assistant_access.hpp"
#include "transfer/commit.hpp"
#include "transfer/download_command.hpp"
#include "transfer/download_folders.hpp"
#include "transfer/downloads.hpp"
#include "transfer/encrypt_upload.hpp"
#include "transfer/progress.hpp"
#include "transfer/registry.hpp"
#include "transfer/scan.hpp"
#include "transfer/source.hpp"
#include "transfer/source_commands.hpp"
#include "transfer/upload_errors.hpp"
#include "transfer/uploads.hpp"

namespace velun_lib::transfer {

// Deletes stale upload temporaries in the cache folder's "uploads", keeping
// the retained ones (paths that upload-journal records still reference).
void cleanup_uploads(const std::filesystem::path& cache_dir, const std::vector<std::string>& retained);

}  // namespace velun_lib::transfer
