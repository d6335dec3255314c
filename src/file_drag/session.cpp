// The start and the end of a drag-out: the page's request checked, one
// promise item per file, the drag begun on the main thread, and the
// messages the page follows the drag by.
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "file_drag/file_drag.hpp"
#include "json_record/json_record.hpp"
#include "publish/publish.hpp"
#include "uuid/uuid.hpp"
#include "velun_shell/runtime.hpp"

namespace velun_lib::file_drag {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxItems = 1000;

const char* type_name(DragEvent::Type type) {
  switch (type) {
    case DragEvent::Type::Started:
      return "started";
    case DragEvent::Type::Refresh:
      return "refresh";
    case DragEvent::Type::Finished:
      return "finished";
    case DragEvent::Type::Cancelled:
      break;
  }
  return "cancelled";
}

bool blank(const std::string& text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }

std::optional<DragItem> read_item(const json& item, const std::function<bool(std::string_view)>& safe_name) {
  DragItem read{json_record::text(item, "transferId", 0), json_record::text(item, "fileId", 1),
                json_record::text(item, "name", 2)};
  const json* size = json_record::field(item, "size", 3);
  const json* encrypted = json_record::field(item, "encrypted", 4);
  if (!size || !size->is_number_unsigned() || !encrypted || !encrypted->is_boolean()) return std::nullopt;
  read.size = size->get<std::uint64_t>();
  read.encrypted = encrypted->get<bool>();
  if (!safe_name(read.name) || !uuid::parse(read.transfer_id) || !uuid::parse(read.file_id)) {
    return std::nullopt;
  }
  return read;
}

// Promise names unique within the drag by exact comparison: the name
// itself, else its first numbered form not yet taken.
class PromiseNames {
 public:
  std::expected<std::string, std::string> choose(const std::string& name) {
    for (std::uint32_t& n = next_[name]; true;) {
      ++n;
      auto candidate = publish::file_name(name, n);
      if (!candidate) return std::unexpected(std::move(candidate.error()));
      if (taken_.insert(*candidate).second) return std::move(*candidate);
    }
  }

 private:
  std::unordered_map<std::string, std::uint32_t> next_;
  std::unordered_set<std::string> taken_;
};

// The one-shot reply of the main-thread step: answered once; a step dropped
// without answering answers "file_drag_start_failed".
class StartReply {
 public:
  using Done = std::function<void(std::expected<void, std::string>)>;
  explicit StartReply(Done done) : done_(std::move(done)) {}
  ~StartReply() { answer(std::unexpected(std::string("file_drag_start_failed"))); }
  StartReply(const StartReply&) = delete;
  StartReply& operator=(const StartReply&) = delete;

  // False when the command was answered already (it no longer waits).
  bool answer(std::expected<void, std::string> outcome) {
    Done done;
    {
      std::lock_guard lock(mutex_);
      if (!done_) return false;
      done = std::move(done_);
      done_ = nullptr;
    }
    done(std::move(outcome));
    return true;
  }

 private:
  std::mutex mutex_;
  Done done_;
};

// What the backend offers for one promise: its name, and a write that
// reports a failure's text on standard error, the only carrier of the
// text a destination would show.
velun_shell::DragFile offered(const PromiseItem& promise) {
  auto write = [promise](WriteInput input, bool staged, velun_shell::DragWritten done) {
    const Placement placement{staged, staged ? promise.abandon->get_token() : std::stop_token()};
    (*promise.write_callback)(std::move(input), placement, [promise, done = std::move(done)](auto outcome) {
      if (!outcome) std::fprintf(stderr, "%s\n", promise.message_for(outcome.error()).c_str());
      done(std::move(outcome));
    });
  };
  return {promise.file_name, std::move(write), promise.settled,
          [abandon = promise.abandon] { abandon->request_stop(); }};
}

}  // namespace

DragEvent DragEvent::started(std::string transfer_id, std::string destination) {
  DragEvent event;
  event.type = Type::Started;
  event.transfer_id = std::move(transfer_id);
  event.destination = std::move(destination);
  return event;
}

DragEvent DragEvent::finished(std::string transfer_id, std::optional<std::string> error) {
  DragEvent event;
  event.type = Type::Finished;
  event.transfer_id = std::move(transfer_id);
  event.error = std::move(error);
  return event;
}

DragEvent DragEvent::cancelled() { return DragEvent(); }

std::string DragEvent::to_json() const {
  nlohmann::ordered_json out;
  out["type"] = type_name(type);
  switch (type) {
    case Type::Started:
      out["transferId"] = transfer_id;
      out["destination"] = destination;
      break;
    case Type::Refresh:
      out["transferId"] = transfer_id;
      out["requestId"] = request_id;
      break;
    case Type::Finished:
      out["transferId"] = transfer_id;
      out["error"] = error ? json(*error) : json(nullptr);
      break;
    case Type::Cancelled:
      break;
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

DragSend channel_sender(std::shared_ptr<velun_shell::Channel> channel) {
  return [channel = std::move(channel)](const std::string& payload) -> std::expected<void, std::string> {
    if (!channel || !channel->send_json(payload)) return std::unexpected(std::string("download_event_failed"));
    return {};
  };
}

const std::string& PromiseItem::message_for(const std::string& code) const {
  if (error_messages) {
    if (const auto found = error_messages->find(code); found != error_messages->end()) return found->second;
  }
  return fallback_message;
}

void DragQueue::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
      waiting_.push_back(std::move(job));
      return;
    }
    ++running_;
  }
  runtime_.spawn_blocking_raw([self = shared_from_this(), job = std::move(job)] {
    job();
    self->finished();
  });
}

void DragQueue::finished() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --running_;
      return;
    }
    next = std::move(waiting_.front());
    waiting_.pop_front();
  }
  runtime_.spawn_blocking_raw([self = shared_from_this(), next = std::move(next)] {
    next();
    self->finished();
  });
}

std::expected<std::vector<DragItem>, std::string> read_drag_items(
    const std::vector<json>& items, const std::function<bool(std::string_view)>& safe_name) {
  if (items.empty() || items.size() > kMaxItems) return std::unexpected(std::string("invalid_drag_count"));
  std::vector<DragItem> read;
  read.reserve(items.size());
  std::set<std::string> transfer_ids;
  for (const json& item : items) {
    auto one = read_item(item, safe_name);
    if (!one || !transfer_ids.insert(one->transfer_id).second) return std::unexpected(std::string("invalid_drag_data"));
    read.push_back(std::move(*one));
  }
  return read;
}

std::expected<std::vector<PromiseItem>, std::string> promise_items(const Writer& writer,
                                                                   const std::vector<DragItem>& items,
                                                                   std::shared_ptr<velun_shell::Channel> events,
                                                                   const std::map<std::string, std::string>& messages) {
  const auto fallback = messages.find("download_failed");
  if (fallback == messages.end() || blank(fallback->second)) return std::unexpected(std::string("invalid_drag_data"));
  auto shared_messages = std::make_shared<const std::map<std::string, std::string>>(messages);
  auto queue = std::make_shared<DragQueue>(writer.runtime, writer.limits.concurrent);
  const DragSend send = channel_sender(std::move(events));
  PromiseNames names;
  std::vector<PromiseItem> promises;
  promises.reserve(items.size());
  for (const DragItem& item : items) {
    auto name = names.choose(item.name);
    if (!name) return std::unexpected(std::move(name.error()));
    auto write = std::make_shared<const WriteCallback>(
        [writer, item, send, queue](WriteInput input, Placement placement, velun_shell::DragWritten done) {
          queue->submit([writer, item, send, input = std::move(input), placement, done = std::move(done)] {
            done(write_promise(writer, item, send, input, placement));
          });
        });
    auto settled = [item, send](bool delivered) {
      send_finished(send, item,
                    delivered ? std::expected<void, std::string>() : std::unexpected(std::string("transfer_cancelled")));
    };
    promises.push_back(PromiseItem{fallback->second, std::move(*name), shared_messages, std::move(write),
                                   std::move(settled), std::make_shared<std::stop_source>()});
  }
  return promises;
}

void start_file_drag(const DragStart& start, const std::vector<json>& items,
                     std::shared_ptr<velun_shell::Channel> events, const std::map<std::string, std::string>& messages,
                     std::function<void(std::expected<void, std::string>)> done) {
  if (!start.writer) return done(std::unexpected(std::string("file_drag_start_failed")));
  auto read = read_drag_items(items, start.writer->safe_name);
  if (!read) return done(std::unexpected(std::move(read.error())));
  auto promises = promise_items(*start.writer, *read, events, messages);
  if (!promises) return done(std::unexpected(std::move(promises.error())));
  std::vector<velun_shell::DragFile> files;
  files.reserve(promises->size());
  for (const PromiseItem& promise : *promises) files.push_back(offered(promise));
  auto reply = std::make_shared<StartReply>(std::move(done));
  const DragSend send = channel_sender(std::move(events));
  auto step = [reply, backend = start.backend, label = start.window_label, files = std::move(files), send]() mutable {
    auto ended = [send] {
      if (!send(DragEvent::cancelled().to_json())) std::fputs("file_drag_end_failed\n", stderr);
    };
    std::expected<void, std::string> outcome = std::unexpected(std::string("file_drag_start_failed"));
    if (backend) outcome = backend->start(label, std::move(files), std::move(ended));
    if (!reply->answer(std::move(outcome))) {
      std::fputs("Przerwano oczekiwanie na rozpoczęcie przeciągania.\n", stderr);
    }
  };
  if (!start.post_main || !start.post_main(std::move(step))) {
    reply->answer(std::unexpected(std::string("file_drag_start_failed")));
  }
}

}  // namespace velun_lib::file_drag
