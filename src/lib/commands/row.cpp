#include "lib/commands/row.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace velun_lib::commands {
namespace detail {
namespace {

// Arguments may be keys, recovery keys or tokens: every text is wiped
// before the parsed arguments are freed.
void wipe_texts(nlohmann::json& value) {
  if (value.is_string()) velun_shell::detail::wipe(value.get_ref<std::string&>());
  if (value.is_structured()) {
    for (auto& item : value) wipe_texts(item);
  }
}

// The first key met twice in one object, and the argument (top-level key)
// it lies in.
struct Repetition {
  std::string argument;
  std::string key;
};

// The page's JSON text; text that is not JSON reads like a missing object.
// A key given twice in one object, at any depth, is noted in repeated.
std::shared_ptr<const nlohmann::json> parse_payload(const std::string& text, std::optional<Repetition>& repeated) {
  std::vector<std::set<std::string>> open;
  std::string argument;
  nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      open.emplace_back();
    } else if (event == Event::object_end && !open.empty()) {
      open.pop_back();
    } else if (event == Event::key && !open.empty()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (open.size() == 1) argument = key;
      if (!open.back().insert(key).second && !repeated) repeated = Repetition{argument, key};
    }
    return true;
  };
  nlohmann::json parsed = nlohmann::json::parse(text, watch, false);
  if (parsed.is_discarded()) {
    parsed = nullptr;
    repeated.reset();
  }
  return std::shared_ptr<const nlohmann::json>(new nlohmann::json(std::move(parsed)), [](const nlohmann::json* held) {
    wipe_texts(*const_cast<nlohmann::json*>(held));
    delete held;
  });
}

// One line on standard error for an exception that reached the end of a command.
void report_exception(std::string_view command, std::string_view what) {
  std::string line(what);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "[ERROR] Polecenie %.*s przerwane wyjątkiem: %s\n", static_cast<int>(command.size()),
               command.data(), line.c_str());
}

// Settles a call whose body ended without a result: the family's code in
// the command's error form ({"code"} for an error object), or the fixed
// reply of its family.
void settle_failed(const Command& command, velun_shell::Reply& reply) {
  const auto code = job_failed_code(command.family);
  if (!code) {
    reply.resolve_json(json_string("Computer"));
  } else if (command.error == ErrorKind::Code) {
    reply.reject_json(json_string(*code));
  } else {
    reply.reject_json(nlohmann::json{{"code", *code}}.dump());
  }
}

}  // namespace

const std::string_view not_a_window = "the calling web view is not the web view of a window";

std::string invalid_args(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
}

std::string state_missing(std::string_view key, std::string_view command) {
  return "state not registered for key `" + std::string(key) + "` of command `" + std::string(command) +
         "`: the state must be registered before the command is used";
}

std::expected<const nlohmann::json*, std::string> page_value(Decoding& decoding, std::string_view key,
                                                             bool optional) {
  const std::string name(decoding.command);
  const std::string key_text(key);
  if (!decoding.call.payload.is_json()) {
    return std::unexpected(invalid_args(key, name) + "command " + name + " expected a value for key " + key_text +
                           " but the IPC call used a bytes payload");
  }
  if (!decoding.payload) {
    std::optional<Repetition> repetition;
    decoding.payload = parse_payload(decoding.call.payload.json(), repetition);
    if (repetition) {
      decoding.repeated = invalid_args(repetition->argument, name) + "duplicate field `" + repetition->key + "`";
    }
  }
  if (decoding.repeated) return std::unexpected(*decoding.repeated);
  const nlohmann::json& root = *decoding.payload;
  const auto found = root.is_object() ? root.find(key_text) : root.end();
  if (!root.is_object() || found == root.end()) {
    if (!optional) {
      return std::unexpected(invalid_args(key, name) + "command " + name + " missing required key " + key_text);
    }
    return nullptr;
  }
  if (found->is_null() && optional) return nullptr;
  return &*found;
}

std::expected<std::shared_ptr<velun_shell::Channel>, std::string> bind_channel(Decoding& decoding,
                                                                             const nlohmann::json& value) {
  const auto id = schema::channel_id(value);
  if (!id) return std::unexpected(id.error());
  auto channel = decoding.app.channel(decoding.call.caller, *id);
  if (!channel) return std::unexpected("the page's channel " + std::to_string(*id) + " is not open");
  return channel;
}

std::string json_string(std::string_view text) { return nlohmann::json(text).dump(); }

void reject_not_available(velun_shell::Reply& reply) { reply.reject_json(json_string(not_available)); }

void guarded(const Command& command, velun_shell::Reply& reply, void (*step)(void*), void* context) {
  try {
    step(context);
  } catch (const std::exception& error) {
    report_exception(command.name, error.what());
    settle_failed(command, reply);
  } catch (...) {
    // Not hidden: reported and answered like any other exception.
    report_exception(command.name, "an exception of unknown type");
    settle_failed(command, reply);
  }
}

void PoolJob::operator()() {
  auto step = [this] { run(values.get(), reply); };
  guarded(*command, reply, step);
}

namespace {

// Shared by the queued copies of a job: when the last one goes and none has
// settled the call, the job was dropped unrun.
struct Unrun {
  const Command* command;
  velun_shell::Reply reply;
  ~Unrun() {
    if (!reply.settled()) settle_failed(*command, reply);
  }
};

}  // namespace

void start_pool_job(velun_shell::AppHandle& app, PoolJob job) {
  // The pool's queue copies the job; the values are shared, not copied.
  auto unrun = std::make_shared<Unrun>(job.command, job.reply);
  app.runtime().spawn_blocking_raw([job = std::move(job), unrun]() mutable { job(); });
}

}  // namespace detail

void handle(const Command& command, velun_shell::AppHandle& app, velun_shell::Invocation call) {
  const auto execute = [](const Command& command, velun_shell::AppHandle& app, const velun_shell::Invocation& call) {
    velun_shell::Reply reply = call.reply;
    auto step = [&] { command.step(app, call, reply); };
    detail::guarded(command, reply, step);
  };
  if (command.mode == Mode::Main) {
    execute(command, app, call);
    return;
  }
  // The task decodes and runs; the handler returns at once and the task
  // settles the reply when it ends. It keeps its own copy of the row.
  app.runtime().spawn([execute, command, &app, call = std::move(call)] { execute(command, app, call); });
}

}  // namespace velun_lib::commands
