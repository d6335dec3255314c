#include "window_state/window_state.hpp"

#include <asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "events/events.hpp"
#include "owned_folder/owned_folder.hpp"

namespace velun_lib::window_state {
namespace {

using nlohmann::json;

constexpr char save_warning[] = "[WARN] Nie udało się zapisać stanu okna: ";
constexpr char position_warning[] = "[WARN] Nie udało się przywrócić położenia okna: ";
constexpr char sidebar_warning[] = "[WARN] Nie udało się podłączyć stanu paska bocznego: ";
constexpr char show_warning[] = "[WARN] Nie udało się pokazać okna Velun: ";
constexpr char sidebar_width_warning[] = "[WARN] Nie udało się odczytać szerokości paska bocznego: ";

constexpr double reach_across = 120;
constexpr double title_height = 40;
// No arrangement of monitors reaches this far; a larger place or size is a
// damaged file (and would not fit the shell's integer geometry).
constexpr double coordinate_limit = 1'000'000;

void warn(const char* text, const std::string& error) { std::fprintf(stderr, "%s%s\n", text, error.c_str()); }

// Shortest text that reads back as the same double; whole numbers keep ".0".
std::expected<std::string, std::string> number_text(double value) {
  if (!std::isfinite(value)) return std::unexpected(std::string("a number is not finite"));
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return std::unexpected(std::string("a number cannot be written"));
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// A parse that remembers whether some object repeated a key.
struct KeyWatch {
  std::vector<std::set<std::string>> open;
  bool repeated = false;

  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default:
        break;
    }
    return true;
  }
};

std::optional<double> number_at(const json& object, const char* key, std::optional<double> fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The record's own default sidebar and panel, for a record made by a move.
SavedWindow fresh(const Bounds& bounds) { return SavedWindow{bounds, sidebar_default, PanelState{}}; }

void store_bounds(WindowState& state, const Bounds& bounds) {
  auto saved = state.saved.lock();
  if (!saved) return;
  if (**saved) {
    (**saved)->bounds = bounds;
  } else {
    **saved = fresh(bounds);
  }
}

Area area_of(const velun_shell::Area& area) {
  return {static_cast<double>(area.x), static_cast<double>(area.y), static_cast<double>(area.width),
          static_cast<double>(area.height)};
}

Delay runtime_delay(velun_shell::AppHandle& app) {
  velun_shell::Runtime* runtime = &app.runtime();
  return [runtime](std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(runtime->io(), delay);
    timer->async_wait([timer, fn = std::move(fn)](const std::error_code& error) {
      if (!error) fn();
    });
  };
}

std::shared_ptr<WindowState> state_of(velun_shell::AppHandle& app) {
  return app.states().state<WindowState>();
}

// The window's place when no saved one is usable, or none (stay where the
// shell put it).
std::expected<std::optional<Bounds>, std::string> default_place(velun_shell::Window& window) {
  auto current = window.current_monitor();
  if (!current) return std::unexpected(current.error());
  auto primary = window.primary_monitor();
  if (!primary) return std::unexpected(primary.error());
  const auto& monitor = *current ? *current : *primary;
  if (!monitor) return std::optional<Bounds>();
  return std::optional<Bounds>(default_bounds(area_of(*monitor)));
}

bool in_range(const Bounds& b) {
  const auto sane = [](double value) { return std::isfinite(value) && std::abs(value) <= coordinate_limit; };
  return sane(b.x) && sane(b.y) && sane(b.width) && sane(b.height);
}

// The saved record; a file that cannot be read as one is set aside.
std::optional<SavedWindow> read_saved(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  auto saved = read_file_text(text);
  if (saved && in_range(saved->bounds)) return saved;
  file.close();
  if (auto moved = owned_folder::set_aside(*path, "uszkodzony zapis stanu okna"); !moved) {
    warn(position_warning, "the damaged file could not be set aside");
  }
  return std::nullopt;
}

void show(velun_shell::Window& window) {
  if (auto shown = window.show(); !shown) return warn(show_warning, shown.error());
  window.focus();
}

}  // namespace

std::string PanelState::to_json() const { return json{{"open", open}, {"width", width}}.dump(); }

WindowState::WindowState(std::optional<std::filesystem::path> path_, Delay delay_)
    : path(std::move(path_)), delay(std::move(delay_)) {}

double clamp_sidebar(double width) {
  if (!std::isfinite(width)) return sidebar_default;
  return std::round(std::clamp(width, sidebar_min, sidebar_max));
}

double clamp_panel_width(double width) {
  if (!std::isfinite(width)) return panel_default;
  return std::clamp(width, panel_min, panel_max);
}

std::expected<std::string, std::string> write_file_text(const SavedWindow& saved) {
  const double numbers[] = {saved.bounds.x, saved.bounds.y, saved.bounds.width, saved.bounds.height,
                            saved.sidebar_width, saved.assistant.width};
  std::string texts[std::size(numbers)];
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    auto text = number_text(numbers[i]);
    if (!text) return std::unexpected(text.error());
    texts[i] = std::move(*text);
  }
  return "{\"x\":" + texts[0] + ",\"y\":" + texts[1] + ",\"width\":" + texts[2] + ",\"height\":" + texts[3] +
         ",\"sidebar_width\":" + texts[4] + ",\"assistant\":{\"open\":" + (saved.assistant.open ? "true" : "false") +
         ",\"width\":" + texts[5] + "}}";
}

std::optional<SavedWindow> read_file_text(std::string_view text) {
  KeyWatch watch;
  json parsed = json::parse(text.begin(), text.end(), std::ref(watch), /*allow_exceptions=*/false);
  if (parsed.is_discarded() || watch.repeated || !parsed.is_object()) return std::nullopt;
  SavedWindow saved;
  auto x = number_at(parsed, "x", std::nullopt);
  auto y = number_at(parsed, "y", std::nullopt);
  auto width = number_at(parsed, "width", std::nullopt);
  auto height = number_at(parsed, "height", std::nullopt);
  auto sidebar = number_at(parsed, "sidebar_width", sidebar_default);
  if (!x || !y || !width || !height || !sidebar) return std::nullopt;
  saved.bounds = {*x, *y, *width, *height};
  saved.sidebar_width = *sidebar;
  if (auto it = parsed.find("assistant"); it != parsed.end()) {
    if (!it->is_object()) return std::nullopt;
    auto open = it->find("open");
    if (open != it->end() && !open->is_boolean()) return std::nullopt;
    auto panel_width = number_at(*it, "width", panel_default);
    if (!panel_width) return std::nullopt;
    saved.assistant = {open == it->end() ? true : open->get<bool>(), *panel_width};
  }
  return saved;
}

std::optional<SavedWindow> validated(const SavedWindow& saved) {
  const Bounds& b = saved.bounds;
  if (!in_range(b)) return std::nullopt;
  if (b.width < min_width || b.height < min_height) return std::nullopt;
  return SavedWindow{b, clamp_sidebar(saved.sidebar_width),
                     PanelState{saved.assistant.open, clamp_panel_width(saved.assistant.width)}};
}

std::optional<Bounds> place_on_monitors(const Bounds& saved, std::span<const Area> monitors) {
  for (const Area& monitor : monitors) {
    const double right = monitor.x + monitor.width;
    const double bottom = monitor.y + monitor.height;
    const double width = std::max(std::min(saved.width, monitor.width), min_width);
    const double height = std::max(std::min(saved.height, monitor.height), min_height);
    // The reach counts with the size the window gets, not the saved one.
    const double across = std::min(saved.x + width, right) - std::max(saved.x, monitor.x);
    if (across < reach_across || saved.y < monitor.y - 1 || saved.y + title_height > bottom) continue;
    return Bounds{saved.x, saved.y, width, height};
  }
  return std::nullopt;
}

Bounds default_bounds(const Area& monitor) {
  const bool roomy = monitor.width >= 1480 && monitor.height >= 960;
  const double width = roomy ? 1320 : std::max(std::min(monitor.width, 1100.0), min_width);
  const double height = roomy ? 860 : std::max(std::min(monitor.height, 720.0), min_height);
  return {monitor.x + std::max((monitor.width - width) / 2, 0.0), monitor.y + std::max((monitor.height - height) / 2, 0.0),
          width, height};
}

std::optional<std::filesystem::path> state_file(velun_shell::AppHandle& app) {
  auto data = app.data_dir();
  if (!data) return std::nullopt;
  return *data / file_name;
}

void place(velun_shell::Window& window, WindowState& state) {
  auto listed = window.monitors();
  if (!listed) return warn(position_warning, listed.error());
  std::vector<Area> monitors;
  for (const auto& monitor : *listed) monitors.push_back(area_of(monitor));

  std::optional<SavedWindow> saved;
  if (auto read = read_saved(state.path)) saved = validated(*read);
  std::optional<Bounds> bounds;
  if (saved) bounds = place_on_monitors(saved->bounds, monitors);
  if (!bounds) {
    auto fallback = default_place(window);
    if (!fallback) return warn(position_warning, fallback.error());
    if (!*fallback) return;
    bounds = **fallback;
  }

  if (auto guard = state.saved.lock()) {
    **guard = saved ? SavedWindow{*bounds, saved->sidebar_width, saved->assistant} : fresh(*bounds);
  }
  if (auto sized = window.set_inner_size(bounds->width, bounds->height); !sized) {
    return warn(position_warning, sized.error());
  }
  if (auto moved = window.set_outer_position(bounds->x, bounds->y); !moved) warn(position_warning, moved.error());
}

void restore(velun_shell::AppHandle& app, std::string_view main_window) {
  auto window = app.window(std::string(main_window));
  if (!window) return;
  auto state = state_of(app);
  if (state) {
    if (!state->path) state->path = state_file(app);
    if (!state->delay) state->delay = runtime_delay(app);
    place(*window, *state);
  }
  if (app.add_capability(capability, {std::string(main_window)}, {"core:event:allow-emit-to"})) {
    connect_sidebar(app, main_window);
  } else {
    warn(sidebar_warning, "the capability could not be added");
  }
  show(*window);
}

void track(WindowState& state, velun_shell::Window& window, const velun_shell::WindowEvent& event) {
  using Kind = velun_shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Moved:
    case Kind::Resized: {
      if (window.is_fullscreen() || window.is_minimized()) return;
      const auto g = window.geometry();
      const Bounds bounds{static_cast<double>(g.x), static_cast<double>(g.y), static_cast<double>(g.width),
                          static_cast<double>(g.height)};
      if (bounds.width < min_width || bounds.height < min_height) return;
      store_bounds(state, bounds);
      schedule_save(state);
      return;
    }
    case Kind::CloseRequested:
      save(state);
      return;
    case Kind::Focused:
      if (!event.focused) save(state);
      return;
    case Kind::Destroyed:
      return;
  }
}

void track(velun_shell::AppHandle& app, velun_shell::Window& window, const velun_shell::WindowEvent& event,
           std::string_view main_window) {
  if (window.label() != main_window) return;
  if (auto state = state_of(app)) track(*state, window, event);
}

void schedule_save(WindowState& state) {
  const std::uint64_t mine = ++state.generation;
  if (!state.delay) return;
  state.delay(save_delay, [&state, mine] {
    if (state.generation.load() == mine) save(state);
  });
}

void schedule_save(velun_shell::AppHandle& app) {
  if (auto state = state_of(app)) schedule_save(*state);
}

void save(WindowState& state) {
  auto guard = state.saved.lock();
  if (!guard) return;
  if (!**guard || !state.path) return;
  const std::filesystem::path& path = *state.path;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return warn(save_warning, error.message());
  auto text = write_file_text(***guard);
  if (!text) return warn(save_warning, text.error());
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp");
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << *text;
    file.close();
    if (!file) return warn(save_warning, "the file " + temporary.string() + " cannot be written");
  }
  std::filesystem::rename(temporary, path, error);
  if (error) warn(save_warning, error.message());
}

void save(velun_shell::AppHandle& app) {
  if (auto state = state_of(app)) save(*state);
}

void sidebar_request(WindowState& state, const std::string& json_payload,
                     const std::function<bool(const std::string& json_payload)>& reply) {
  json request = json::parse(json_payload, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return;
  std::optional<std::string> request_id;
  std::optional<double> width;
  if (auto it = request.find("requestId"); it != request.end()) {
    if (!it->is_string()) return;
    request_id = it->get<std::string>();
  }
  if (auto it = request.find("width"); it != request.end()) {
    if (!it->is_number()) return;
    width = it->get<double>();
  }
  double answer = sidebar_default;
  {
    auto guard = state.saved.lock();
    if (!guard) return;
    if (**guard) {
      if (width) (**guard)->sidebar_width = clamp_sidebar(*width);
      answer = (**guard)->sidebar_width;
    }
  }
  if (width) schedule_save(state);
  if (!request_id) return;
  const std::string response = json{{"requestId", *request_id}, {"width", answer}}.dump();
  if (!reply(response)) warn(sidebar_width_warning, "the response could not be sent");
}

void connect_sidebar(velun_shell::AppHandle& app, std::string_view main_window) {
  auto state = state_of(app);
  if (!state) return;
  velun_shell::AppHandle* handle = &app;
  const std::string label(main_window);
  app.listen(events::window_state_sidebar_request, label, [handle, label, state](const std::string& payload) {
    sidebar_request(*state, payload, [handle, &label](const std::string& response) {
      return handle->emit_to(label, events::window_state_sidebar_response, response);
    });
  });
}

std::expected<PanelState, std::string> read_panel(const nlohmann::json& json) {
  PanelState panel;
  if (json.is_array()) {
    if (json.size() > 0) panel.open = json[0].get<bool>();
    if (json.size() > 1) panel.width = json[1].get<double>();
    return panel;
  }
  if (!json.is_object()) return std::unexpected(std::string("a panel state is an object"));
  panel.open = json.value("open", true);
  panel.width = json.value("width", panel_default);
  return panel;
}

namespace commands {

std::expected<PanelState, std::string> window_panel_state(WindowState& state, std::optional<PanelState> panel) {
  {
    auto guard = state.saved.lock();
    if (!guard) return std::unexpected(std::string("window_state_failed"));
    if (!panel) return **guard ? (**guard)->assistant : PanelState{};
    if (!**guard) return std::unexpected(std::string("window_state_failed"));
    (**guard)->assistant = PanelState{panel->open, clamp_panel_width(panel->width)};
    panel = (**guard)->assistant;
  }
  save(state);
  return *panel;
}

}  // namespace commands

}  // namespace velun_lib::window_state
