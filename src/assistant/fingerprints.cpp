// Fingerprints of local files: the SHA-256 of a file read while its stamp
// provably stayed the same, kept in the open session by stamp so that an
// unchanged file is not read again.
#include <openssl/evp.h>

#include <array>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <vector>

#include "assistant/assistant.hpp"
#include "assistant/confinement.hpp"
#include "assistant/copies.hpp"
#include "assistant/persistence.hpp"
#include "assistant/platform/platform.hpp"
#include "velun_platform/files.hpp"
#include "velun_shell/app_handle.hpp"

namespace velun_lib::assistant {
namespace files = velun_platform::files;
namespace {

std::unexpected<std::string> fail(const char* code) { return std::unexpected(std::string(code)); }

// Lets unique_ptr free the context on each of the early returns in digest_of.
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The stamp of a regular file; anything else is refused.
std::expected<Stamp, std::string> regular_stamp(const std::filesystem::path& path) {
  const auto found = files::status(path);
  if (!found) return fail("file_io");
  // Decided before the file is opened: a directory has no bytes to hash, and reading a pipe might
  // never end.
  if (found->kind != files::Kind::regular) return fail("assistant_path_denied");
  return stamp_metadata(*found);
}

// The digest of an open file, read to its end through one buffer.
std::expected<std::string, std::string> digest_of(const files::Fd& file, const Ticket& ticket,
                                                  const ReadObserver& after_read) {
  const std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return fail("file_io");
  std::vector<std::uint8_t> buffer(kFingerprintBuffer);
  std::uint64_t total = 0;
  for (;;) {
    // Asked before each read, so a stop waits for one buffer at most and not for the rest of a
    // large file.
    if (auto live = ticket.check(); !live) return std::unexpected(live.error());
    const auto got = files::read_some(file, buffer);
    if (!got) return fail("file_io");
    if (*got == 0) break;
    // A read may fill just part of the buffer, so only the first *got bytes are hashed; the rest
    // may be left over from the round before. The observer gets the running sum: reads of 4, 4 and
    // 2 bytes report 4, 8 and 10.
    if (EVP_DigestUpdate(digest.get(), buffer.data(), *got) != 1) return fail("file_io");
    total += *got;
    if (after_read) after_read(total);
  }
  // Sized for the largest digest OpenSSL has, so length decides how much is used: SHA-256 sets it
  // to 32, which gives 64 hex digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> sum{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), sum.data(), &length) != 1) return fail("file_io");
  return persistence::lower_hex(std::span(sum.data(), length));
}

// Keeps digest under stamp; a full cache is emptied before a new stamp
// joins it.
void remember_digest(std::map<Stamp, std::string>& cache, const Stamp& stamp, const std::string& digest) {
  // There is no eviction of single entries. At the limit a new stamp clears the map and is then
  // the sole entry, while a stamp already present is overwritten without clearing. Lost entries
  // cost another read of the file, nothing more.
  if (!cache.contains(stamp) && cache.size() >= kFingerprintCacheLimit) cache.clear();
  cache[stamp] = digest;
}

// What the session already knows of the file at resolved with stamp.
std::optional<std::string> known_digest(const Session& copy, const std::filesystem::path& resolved,
                                        const Stamp& stamp) {
  // The cache goes by stamp alone, so the path plays no part in a hit. A tracked copy is found by
  // its path, and its digest counts only if its stamp still equals the present one.
  if (const auto cached = copy.fingerprints.find(stamp); cached != copy.fingerprints.end()) return cached->second;
  const auto tracked = copy.tracked_copies.find(resolved);
  if (tracked != copy.tracked_copies.end() && tracked->second.stamp == stamp) return tracked->second.sha256;
  return std::nullopt;
}

// Answers from what the session knows where it can and calls hashing otherwise. Both ways end in
// the same second look at the file, so a known digest is not handed out for a file that changed in
// the meantime.
Outcome fingerprint_work(Session& copy, const Ticket& ticket, const std::string& text, const Hashing& hashing,
                         Fingerprint& out) {
  auto resolved = copy.resolve_upload(text);
  if (!resolved) return std::unexpected(resolved.error());
  auto before = stamp(*resolved);
  if (!before) return std::unexpected(before.error());
  auto digest = known_digest(copy, *resolved, *before);
  if (!digest) {
    auto computed = hashing(*resolved, ticket);
    if (!computed) return std::unexpected(computed.error());
    digest = std::move(*computed);
  }
  if (auto live = ticket.check(); !live) return std::unexpected(live.error());
  // Starts again from the text and not from the resolved path, so if the text now leads to another
  // file, that file's stamp is the one compared.
  auto again = copy.resolve_upload(text);
  if (!again) return std::unexpected(again.error());
  auto after = stamp(*again);
  if (!after) return std::unexpected(after.error());
  if (*after != *before) return fail("assistant_file_changed");
  // Kept only after both stamps agreed; stored any earlier, a digest of changing contents could be
  // found again under the old stamp.
  remember_digest(copy.fingerprints, *before, *digest);
  out = Fingerprint{*before, *digest, ticket.run()};
  // The real result travels through out. The JSON null merely tells the session work that it
  // succeeded.
  return nullptr;
}

}  // namespace

std::expected<std::string, std::string> fingerprint_ticket(const std::filesystem::path& path, const Ticket& ticket,
                                                           const ReadObserver& after_read) {
  if (auto live = ticket.check(); !live) return std::unexpected(live.error());
  auto before = regular_stamp(path);
  if (!before) return std::unexpected(before.error());
  // The lambda closes the scope of the open file before the second stamp is taken, and gathers the
  // errors of opening and of reading in one result.
  auto digest = [&]() -> std::expected<std::string, std::string> {
    auto file = platform::open_file(path);
    if (!file) return std::unexpected(file.error());
    return digest_of(*file, ticket, after_read);
  }();
  if (!digest) return digest;
  if (auto live = ticket.check(); !live) return std::unexpected(live.error());
  // A file written to during the read could yield a digest of half old and half new bytes,
  // matching no state it ever had. The differing stamp discards that digest.
  auto after = stamp(path);
  if (!after) return std::unexpected(after.error());
  if (*after != *before) return fail("assistant_file_changed");
  return digest;
}

void session_work_ticketed(Assistant& assistant, const std::shared_ptr<Workers>& workers,
                           const std::optional<std::string>& activity, TicketedWork work, Reply reply) {
  // The body keeps the session slot and the generation counter themselves, not a reference to the
  // assistant. The work gets a session copy and the ticket, and changes that copy.
  auto body = [slot = assistant.session(), generation = assistant.generation_counter(),
               work = std::move(work)](const Ticket& ticket) {
    return mutate_session(*slot, generation, ticket, [&](Session& copy) { return work(copy, ticket); });
  };
  disk_work_for(assistant, workers, activity, std::move(body), std::move(reply));
}

void cached_fingerprint_with_for(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path,
                                 std::optional<std::string> activity, Hashing hashing, Answered<Fingerprint> done) {
  // Written by the work before it returns, read by the reply only when the
  // work's own result is the reply.
  auto found = std::make_shared<Fingerprint>();
  // Both closures share found, so it stays alive until the later of them is gone. On an error the
  // reply leaves it unread, as the work may have ended before filling it.
  auto work = [found, path = std::move(path), hashing = std::move(hashing)](Session& copy, const Ticket& ticket) {
    return fingerprint_work(copy, ticket, path, hashing, *found);
  };
  session_work_ticketed(assistant, workers, activity, std::move(work),
                        [found, done = std::move(done)](Outcome outcome) {
                          if (!outcome) return done(std::unexpected(std::move(outcome.error())));
                          done(std::move(*found));
                        });
}

void cached_fingerprint_for(Assistant& assistant, const std::shared_ptr<Workers>& workers, std::string path,
                            std::optional<std::string> activity, Answered<Fingerprint> done) {
  // Supplies fingerprint_ticket as the hashing used on a miss. The lambda is needed because that
  // function has a third parameter, the read observer, which is left at its default here.
  cached_fingerprint_with_for(
      assistant, workers, std::move(path), std::move(activity),
      [](const std::filesystem::path& file, const Ticket& ticket) { return fingerprint_ticket(file, ticket); },
      std::move(done));
}

namespace commands {

// Answers with the digest alone; the stamp and the run that come with a Fingerprint are dropped.
void assistant_fingerprint(Assistant& assistant, velun_shell::AppHandle& app, const std::string& path,
                           std::optional<std::string> activity_id, Done<std::string> done) {
  cached_fingerprint_for(assistant, runtime_workers(app.runtime()), path, std::move(activity_id),
                         [done = std::move(done)](std::expected<Fingerprint, std::string> found) {
                           if (!found) return done(std::unexpected(std::move(found.error())));
                           done(std::move(found->sha256));
                         });
}

}  // namespace commands

}  // namespace velun_lib::assistant
