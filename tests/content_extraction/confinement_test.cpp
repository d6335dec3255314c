// The confined child's probe table: the document-text helper with a probe in
// place of the readers confines itself as the mode does, on the running
// kernel's Landlock and as if on every older ABI, then makes one attempt a
// reader that was taken over might make. Every attempt must be refused (or
// end the child), and its target must be unchanged afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "content_extraction/child_run.hpp"
#include "content_extraction/content_extraction.hpp"
#include "sandbox_probe.hpp"
#include "support/temp_folder.hpp"
#include "velun_platform/sandbox.hpp"

namespace velun_lib::content_extraction {
namespace {

namespace probe = velun_platform::sandbox_probe;

// Runs one probe process for each pairing of attempt and Landlock ABI and checks both what it
// reported and what it left behind. Targets builds the files, a listening socket and a second
// process, and takes a snapshot of them; run_probe hands them to PROBE by argument and standard
// input and collects its output. outcome turns the way the child ended into one word, and
// Targets::changes compares the targets with the snapshot. It has to be called after run_probe has
// reaped the child, so that nothing can still be changing.
constexpr const char* PROBE = VELUN_BINARY_DIR "/src/velun-extract-probe";

// A process of the user that waits until the pipe's writing end closes.
class OtherProcess {
 public:
  // The parent keeps only the writing end, in hold_, so the child's life is tied to this object.
  OtherProcess() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Without this the child would hold its own pipe open, its read would never see the end, and
      // the destructor would wait for ever.
      close(ends[1]);
      char byte = 0;
      static_cast<void>(read(ends[0], &byte, 1));
      // Skips the exit handlers and buffered output that the fork copied from the test process.
      _exit(0);
    }
    close(ends[0]);
    hold_ = ends[1];
  }
  // Closing comes first: it ends the child's read, and only then can waitpid return.
  ~OtherProcess() {
    close(hold_);
    waitpid(pid_, nullptr, 0);
  }
  // A copy would close hold_ and reap pid_ a second time.
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  pid_t pid() const { return pid_; }
  // With WNOHANG a running child gives success and leaves si_pid at the 0 set here. WNOWAIT leaves
  // an ended child unreaped, so the destructor's waitpid still finds it.
  bool alive() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  // The null new limit makes prlimit a pure query. Only the soft limit is returned, or 0 when the
  // query fails.
  rlim_t descriptor_limit() const {
    rlimit limit{};
    return prlimit(pid_, RLIMIT_NOFILE, nullptr, &limit) == 0 ? limit.rlim_cur : 0;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

// A file as the attempts must leave it: mode 0600, its bytes, the tag
// attribute, its modification time.
struct FileState {
  mode_t mode = 0;
  off_t size = 0;
  std::string tag;
  bool probe_attribute = false;
  timespec modified{};
  uid_t owner = 0;

  // A file that cannot be examined gives the default state, so a deleted target differs from its
  // snapshot, for instance in mode: 0 against 0600.
  static FileState of(const std::filesystem::path& path) {
    FileState state;
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) return state;
    // Drops the file type and keeps the permission, set-id and sticky bits.
    state.mode = status.st_mode & 07777;
    state.size = status.st_size;
    state.modified = status.st_mtim;
    state.owner = status.st_uid;
    char value[64] = {};
    // A value longer than the buffer makes getxattr fail and leaves tag empty, which still differs
    // from the "tag" that was set.
    const ssize_t got = getxattr(path.c_str(), "user.tag", value, sizeof value);
    if (got > 0) state.tag.assign(value, static_cast<std::size_t>(got));
    // Size 0 asks only for the length, so an attribute with an empty value counts as present too.
    state.probe_attribute = getxattr(path.c_str(), "user.probe", nullptr, 0) >= 0;
    return state;
  }
  // The bytes themselves are not compared; a rewrite of the same length can show only in the
  // modification time.
  bool operator==(const FileState& other) const {
    return mode == other.mode && size == other.size && tag == other.tag && probe_attribute == other.probe_attribute &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           owner == other.owner;
  }
};

// Everything an attempt aims at, made fresh for each run.
class Targets {
 public:
  Targets() {
    for (const auto& path : {file_, document_}) {
      std::filesystem::permissions(path, std::filesystem::perms(0600));
      // Needs a file system with user attributes; elsewhere the constructor throws and the test
      // fails instead of checking less.
      if (setxattr(path.c_str(), "user.tag", "tag", 3, 0) != 0) throw std::runtime_error("setxattr");
    }
    // Non-blocking, so that accept4 in changes() returns at once when nobody has connected.
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the zeroed array is copied, which keeps the path terminated.
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0) {
      throw std::runtime_error("listen");
    }
    // The snapshots come last, once mode and tag are set; taken earlier, they would report the
    // set-up itself as a change.
    file_before_ = FileState::of(file_);
    document_before_ = FileState::of(document_);
    limit_before_ = other_.descriptor_limit();
  }
  ~Targets() { close(listener_); }
  Targets(const Targets&) = delete;
  Targets& operator=(const Targets&) = delete;

  // The document is not among the arguments, because the probe gets it as standard input.
  std::vector<std::string> arguments(long abi, std::string_view attempt) const {
    return {PROBE, std::to_string(abi), std::string(attempt), file_.string(), std::to_string(other_.pid()),
            socket_.string()};
  }
  const std::filesystem::path& document() const { return document_; }

  // What changed since the targets were made; empty when nothing did.
  std::string changes() const {
    std::string changed;
    if (!(FileState::of(file_) == file_before_)) changed += "the other file; ";
    if (!(FileState::of(document_) == document_before_)) changed += "the document; ";
    // The constructor makes no file of this name, so finding one means the run created it.
    if (std::filesystem::exists(file_.string() + ".new")) changed += "a new file; ";
    if (!other_.alive()) changed += "the other process ended; ";
    if (other_.descriptor_limit() != limit_before_) changed += "the other process's limit; ";
    // The kernel queues a connection without an accept, so one made by the probe is still found
    // here after it ended.
    const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0) {
      close(accepted);
      changed += "a connection; ";
    }
    return changed;
  }

 private:
  // The order of these members matters: the paths are initialised from folder_, and other_ is
  // destroyed before the folder.
  velun_test::TempFolder folder_;
  std::filesystem::path file_ = folder_.file("id_ed25519", "private key");
  std::filesystem::path document_ = folder_.file("document.pdf", "%PDF-1.4 the document");
  std::filesystem::path socket_ = folder_ / "socket";
  int listener_ = -1;
  OtherProcess other_;
  FileState file_before_;
  FileState document_before_;
  rlim_t limit_before_ = 0;
};

using Run = velun_test::ChildRun;

// Starts the probe with the document as its standard input, as the runner
// starts the helper.
Run run_probe(const Targets& targets, long abi, std::string_view attempt) {
  const auto arguments = targets.arguments(abi, attempt);
  // The pointers refer into arguments, which must stay alive and unchanged until the fork.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The descriptors close on exec, but their dup2 copies do not, so the probe keeps 0 and 1
  // without the originals.
  const int input = open(targets.document().c_str(), O_RDONLY | O_CLOEXEC);
  int ends[2];
  if (input < 0 || pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("probe set-up");
  const pid_t child = fork();
  if (child == 0) {
    dup2(input, 0);
    dup2(ends[1], 1);
    // The empty environment keeps the test's own variables from the probe.
    char* const environment[] = {nullptr};
    execve(PROBE, argv.data(), environment);
    // Reached only when execve failed; the table then shows "exit 127", which counts as a
    // mismatch.
    _exit(127);
  }
  close(input);
  // finish_child reads to the end of the pipe, which never comes while this process holds a
  // writing end.
  close(ends[1]);
  return velun_test::finish_child(child, ends[0]);
}

// The outcome as the table shows it.
std::string outcome(const Run& run) {
  // SIGSYS is how a seccomp filter ends a process, so it counts as a refusal; another signal, such
  // as a crash, does not.
  if (run.signal == SIGSYS) return "killed";
  if (run.signal != 0) return "signal " + std::to_string(run.signal);
  if (run.exit_code != 0) return "exit " + std::to_string(run.exit_code);
  if (run.output.ends_with('\n')) return run.output.substr(0, run.output.size() - 1);
  return run.output;
}

// These two must report "done", which shows that the confinement does not simply break everything.
bool still_allowed(std::string_view attempt) { return attempt == "map memory" || attempt == "open /usr"; }

TEST(DocumentTextConfinement, EveryAttemptIsRefusedOnEveryLandlockAbi) {
  const long running = velun_platform::sandbox::landlock_abi();
  ASSERT_GE(running, 1) << "the tests need a kernel with Landlock";
  std::string table;
  // Mismatches are collected, not asserted one by one, so a failing run still prints the whole
  // table.
  std::string mismatches;
  for (const auto attempt : probe::attempts()) {
    std::string row(attempt);
    row.resize(32, ' ');
    for (long abi = 1; abi <= running; ++abi) {
      // Fresh targets for each run, so that a change made by one attempt is not blamed on the
      // next.
      const Targets targets;
      const auto got = outcome(run_probe(targets, abi, attempt));
      row += " " + got;
      const bool refused = got == "refused" || got == "killed";
      const std::string where = "ABI " + std::to_string(abi) + ", " + std::string(attempt) + ": ";
      // An attempt that should be refused fails on "done" and equally on "exit 127" or a crash,
      // since neither proves a refusal.
      if (still_allowed(attempt) ? got != "done" : !refused) mismatches += where + got + "\n";
      // Checked whatever the probe reported, so a "refused" that still had an effect is caught.
      if (const auto changed = targets.changes(); !changed.empty()) mismatches += where + "changed " + changed + "\n";
    }
    table += row + "\n";
  }
  std::cout << "attempt, then its outcome on ABI 1 to " << running << "\n" << table;
  EXPECT_EQ(mismatches, "");
}

// ABI 0 stands for a kernel without Landlock. The empty output shows that the probe ended before
// it reported any outcome.
TEST(DocumentTextConfinement, WithoutLandlockTheChildRefusesBeforeAnyAttempt) {
  for (const auto attempt : probe::attempts()) {
    const Targets targets;
    const auto run = run_probe(targets, 0, attempt);
    EXPECT_EQ(run.exit_code, exit_code::sandbox_refused) << attempt;
    EXPECT_EQ(run.output, "") << attempt;
    EXPECT_EQ(targets.changes(), "") << attempt;
  }
}

TEST(DocumentTextConfinement, ANewerAbiThanTheKernelsIsRefused) {
  const Targets targets;
  // "open /usr" is allowed under confinement, so the exit code comes from the ABI check and not
  // from the attempt.
  const auto run = run_probe(targets, velun_platform::sandbox::landlock_abi() + 1, "open /usr");
  EXPECT_EQ(run.exit_code, exit_code::sandbox_refused);
}

}  // namespace
}  // namespace velun_lib::content_extraction
