// Writing one promised file after a drop: a download URL from the page, the
// encryption the drag announced, the download published under exactly the
// name the destination asked for, and one retry after an expired URL.
#include <cstdio>

#include "file_drag/file_drag.hpp"
#include "velun_platform/text.hpp"

namespace velun_lib::file_drag {
namespace {

struct Destination {
  std::filesystem::path folder;
  std::string file_name;
};

// The destination folder and the requested name, from the path the
// destination chose.
std::expected<Destination, std::string> destination(const WriteInput& input) {
  if (!input) return std::unexpected(input.error());
  const std::filesystem::path path(*input);
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty() || !folder.is_absolute()) return std::unexpected(std::string("invalid_download_destination"));
  const std::string name = path.filename().string();
  if (name.empty() || !velun_platform::text::valid_utf8(name)) return std::unexpected(std::string("invalid_file_name"));
  return Destination{folder, name};
}

bool same_encryption(const std::optional<EncryptionInfo>& a, const std::optional<EncryptionInfo>& b) {
  if (!a || !b) return !a && !b;
  return a->user_id == b->user_id && a->content_id == b->content_id && a->wrapped_key == b->wrapped_key;
}

// Whether the answer's encryption is what the drag announced. The content
// id is not compared with the file id: the page answers with the content of
// the file's current version, and the unwrap binds the key to that id, so
// a wrong pairing fails there.
bool announced(const DragItem& item, const DownloadInfo& info) {
  if (item.encrypted != info.encryption.has_value()) return false;
  return !info.encryption || info.encryption->user_id == info.user_id;
}

std::expected<void, std::string> download(const Writer& writer, const DragItem& item, const Destination& where,
                                          const DownloadInfo& info, const std::optional<EncryptionInfo>& encryption,
                                          std::stop_token token, bool staged) {
  return writer.download(DownloadRequest{item.transfer_id, info.user_id, item.file_id, info.url, where.folder,
                                         where.file_name, item.size, encryption, std::move(token), !staged});
}

}  // namespace

bool expired_url(const std::string& code) {
  const auto ends_with = [&code](std::string_view tail) { return code.ends_with(tail); };
  return code == "http_403" || code.starts_with("http_403_") || ends_with("_expired_token") ||
         ends_with("_request_expired");
}

std::expected<void, std::string> with_refresh(const Writer& writer, const DragItem& item, const DragSend& send,
                                              const std::filesystem::path& folder, const std::string& file_name,
                                              std::stop_token token, bool staged) {
  const auto started = DragEvent::started(item.transfer_id, velun_platform::text::lossy_utf8(folder.string()));
  if (!send(started.to_json())) return std::unexpected(std::string("download_event_failed"));
  const auto ask = [&] {
    return writer.refreshes.wait_for_answer(send, item.transfer_id, writer.limits.url_wait, "download_url_failed",
                                            token);
  };
  auto first = ask();
  if (!first) return std::unexpected(std::move(first.error()));
  if (!announced(item, *first)) return std::unexpected(std::string("file_encryption_changed"));
  const Destination where{folder, file_name};
  auto outcome = download(writer, item, where, *first, first->encryption, token, staged);
  if (outcome || !expired_url(outcome.error())) return outcome;
  auto again = ask();
  if (!again) return std::unexpected(std::move(again.error()));
  if (!same_encryption(first->encryption, again->encryption)) {
    return std::unexpected(std::string("file_encryption_changed"));
  }
  if (token.stop_requested()) return std::unexpected(std::string("transfer_cancelled"));
  return download(writer, item, where, *again, first->encryption, token, staged);
}

std::expected<void, std::string> write_promise(const Writer& writer, const DragItem& item, const DragSend& send,
                                               const WriteInput& input, const Placement& placement) {
  const auto outcome = [&]() -> std::expected<void, std::string> {
    auto where = destination(input);
    if (!where) return std::unexpected(std::move(where.error()));
    if (placement.abandon.stop_requested()) return std::unexpected(std::string("transfer_cancelled"));
    return writer.run(item.transfer_id, [&](std::stop_token token) {
      std::stop_source stop;
      const auto request = [&stop] { stop.request_stop(); };
      const std::stop_callback by_registry(token, request);
      const std::stop_callback by_drag(placement.abandon, request);
      return with_refresh(writer, item, send, where->folder, where->file_name, stop.get_token(), placement.staged);
    });
  }();
  if (outcome && placement.staged) return outcome;
  send_finished(send, item, outcome);
  return outcome;
}

void send_finished(const DragSend& send, const DragItem& item, const std::expected<void, std::string>& outcome) {
  const auto finished =
      DragEvent::finished(item.transfer_id, outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
  if (!send(finished.to_json())) {
    std::fputs("Nie udało się przekazać końcowego stanu pobierania do okna.\n", stderr);
  }
}

}  // namespace velun_lib::file_drag
