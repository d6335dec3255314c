// Adapters of the transfer-engine commands (velun_lib::transfer,
// velun_lib::upload_source, velun_lib::version_content).
#include "lib/commands/adapters.hpp"

namespace velun_lib::commands::adapters {

void stat_paths(Call call) { reject_not_available(call); }
void scan_directory(Call call) { reject_not_available(call); }
void prepare_upload_source(Call call) { reject_not_available(call); }
void fingerprint_upload_source(Call call) { reject_not_available(call); }
void verify_upload_source(Call call) { reject_not_available(call); }
void encrypt_for_upload(Call call) { reject_not_available(call); }
// The next three reject with the transfer error object; call.reject(code)
// writes {"code": code}, call.reject_object(json) a whole UploadError.
void upload_single(Call call) { reject_not_available(call); }
void upload_part(Call call) { reject_not_available(call); }
void download_file(Call call) { reject_not_available(call); }
void prepare_version_source(Call call) { reject_not_available(call); }
void discard_temp(Call call) { reject_not_available(call); }
void discard_version_source(Call call) { reject_not_available(call); }
void cancel_transfer(Call call) { reject_not_available(call); }
void transfer_work(Call call) { reject_not_available(call); }

// Gives the other tasks of the run time one turn before answering.
void transfer_yield(Call call) {
  call.app().runtime().spawn([call] { call.resolve_null(); });
}

void create_download_tree(Call call) { reject_not_available(call); }
void download_action(Call call) { reject_not_available(call); }

}  // namespace velun_lib::commands::adapters
