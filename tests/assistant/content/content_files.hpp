#pragma once
// Small file helpers of the content records' tests.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assistant/content/content.hpp"

namespace content_test {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The log line of a record, line feed included.
inline std::string record_line(const std::string& file_id, std::uint64_t slot,
                               const velun_lib::assistant::content::Source& source) {
  return *velun_lib::assistant::content::source_log::line({file_id, slot, source}) + "\n";
}

// The sources of the policy at path as a later start reads them from disk.
inline std::map<std::string, std::vector<velun_lib::assistant::content::Source>> sources_on_disk(
    const std::filesystem::path& policy) {
  velun_lib::assistant::content::Policies fresh;
  auto read = fresh.policy_file(policy);
  if (!read) {
    ADD_FAILURE() << policy << ": " << read.error();
    return {};
  }
  return read->get().sources;
}

// Files may grow to at most `bytes` while it lives, as on a disk that is
// full for a moment: a write past that is cut short.
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) : ignored_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~SizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, ignored_);
  }
  SizeLimit(const SizeLimit&) = delete;
  SizeLimit& operator=(const SizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t ignored_;
};

}  // namespace content_test
