#pragma once
// The local service's scripted model as the window tests script it: one
// reply as the server-sent events of a streamed model answer.
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace window_test {

// One reply of the scripted model as server-sent events: text, then the
// tool calls (name, input), ending as the calls or the text ask.
inline json model_reply(const std::string& text, const std::vector<std::pair<std::string, json>>& calls = {}) {
  json events = json::array();
  // The model's events name their type inside too; the service's own
  // usage event does not.
  const auto event = [&](const std::string& name, json data) {
    if (name != "velun_usage") data["type"] = name;
    events.push_back({{"event", name}, {"data", data.dump()}});
  };
  event("message_start", {{"message", {{"id", "msg_scripted"}, {"usage", {{"input_tokens", 40}}}}}});
  int index = 0;
  if (!text.empty()) {
    event("content_block_start", {{"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    event("content_block_delta", {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
    event("content_block_stop", {{"index", index}});
    ++index;
  }
  for (const auto& [name, input] : calls) {
    const std::string id = "toolu_" + name + "_" + std::to_string(index);
    event("content_block_start", {{"index", index},
                                  {"content_block",
                                   {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}}}});
    event("content_block_delta",
          {{"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", input.dump()}}}});
    event("content_block_stop", {{"index", index}});
    ++index;
  }
  event("message_delta", {{"usage", {{"output_tokens", 12}}},
                          {"delta", {{"stop_reason", calls.empty() ? "end_turn" : "tool_use"}}}});
  event("message_stop", json::object());
  event("velun_usage", {{"costMicroUsd", 900}, {"servedModel", "velun-model-standard"}});
  return {{"status", 200},
          {"headers", json::array({json::array({"Content-Type", "text/event-stream; charset=utf-8"}),
                                   json::array({"Cache-Control", "no-cache"})})},
          {"sse", {{"events", events}}}};
}

}  // namespace window_test
