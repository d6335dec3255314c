#pragma once
// Opening, recovering and closing the assistant session of one user, and
// the questions answered about it. Private to the assistant module; the
// command bodies adapt these to the command table.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/persistence.hpp"
#include "assistant/runtime.hpp"
#include "assistant/work.hpp"

namespace velun_lib::assistant {

// The application data folder, or "file_io".
using DataFolder = std::expected<std::filesystem::path, std::string>;

// Opens the user's session: replies the granted roots (texts) that survive
// the checks at opening.
void open_session(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string_view user_id,
                  DataFolder data, Reply reply);
// Loads the user's store in recovery mode and writes it back; replies null.
void recover_session(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string_view user_id,
                     DataFolder data, Reply reply);

// How long closing waits for running disk work, and how it waits.
struct CloseWait {
  std::chrono::milliseconds limit{30'000};
  std::chrono::milliseconds poll{10};
  std::chrono::milliseconds notice{1'000};  // one line on standard error once waited this long
};
// Waits until no disk work runs, in steps of wait.poll; false when the
// limit passed first.
bool wait_for_disk(const Assistant& assistant, const CloseWait& wait);
// Stops all work, waits for running disk work and holds the disk, then
// takes the session out (with what a body that ran meanwhile committed) and
// prunes the stored grants and journal; replies null. When the disk stays
// held past the wait the session is taken out all the same, unpruned
// ("assistant_disk_busy").
void close_session(Assistant& assistant, const std::shared_ptr<Workers>& workers, CloseWait wait, Reply reply);

// Clears the grants and the undo journal of the store, keeping what protects
// the originals, saves it and writes the same bytes to its backup (the first
// error of the two writes is the result).
std::expected<void, std::string> prune_session(Session& session, const persistence::Probe& probe = {});

}  // namespace velun_lib::assistant
