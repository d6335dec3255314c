#pragma once
// How a row of the command table is written, and everything a row derives:
// the decoding of its arguments, the run of its body in its mode and the one
// settling of the reply.
//
//   VELUN_COMMAND(crypto, keys_create, P, Keys, state<"manager", crypto::KeyManager>, arg<"userId", Text>)
//
// declares the command "keys_create": mode P (the body runs on the blocking
// pool), family Keys (the code of a body that ended without a result), and
// its arguments in decoding order. Its body is the function
// velun_lib::crypto::commands::keys_create, which receives the decoded values
// in that order (here KeyManager& and the user id as a std::string) and
// returns a std::expected; the row fails to compile when the body's
// parameters do not take the decoded values. Nothing reads an argument by
// name at run time.
//
// Arguments:
//   arg<"key", T>                 a required page argument of JSON type T
//   optional<"key", T>            absent or null: std::nullopt
//   optional<"key", T, fallback>  absent or null: fallback
//   state<"key", S>               the managed state S, as S&
//   webview<"key">, window<"key"> the caller (const velun_shell::Caller&);
//                                 window also refuses a web view without one
//   application                   velun_shell::AppHandle&
// JSON types: Text, Integer (0 to 2^64 - 1), Small (0 to 255), Boolean,
// Number, Any, TextMap, List<T>, Tuple<T, Nullable<U>>, Secret (a text held
// in a wiping container), Channel, the records and choices of
// commands/records.hpp (read as the checked JSON value), and Read<T, reader>:
// the value of shape T handed to its module's reader, whose refusal is an
// invalid-args rejection.
//
// A body returns std::expected<R, E> (or R when it cannot fail), or, for an
// asynchronous command, takes a last parameter std::function<void(
// std::expected<R, E>)> that it calls once. R is written as the reply: void
// as null, a text as a JSON string, a number, a boolean, std::optional as
// null or the value, a list as an array, std::vector<std::uint8_t> as raw
// bytes, and a record by its to_json() (a member, or a function found next
// to its type). E is an error code (std::string) or an error object with
// to_json() whose code-only form is {"code": ...}. A body that ends without
// a result (an exception, a lost blocking job) rejects with its family's
// code in that form.
//
// VELUN_PENDING declares a command whose module is not built yet: decoded
// like the others, answered "not_available".
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/commands.hpp"
#include "lib/commands/schema.hpp"
#include "velun_platform/secret_bytes.hpp"
#include "velun_shell/app_handle.hpp"
#include "velun_shell/invoke.hpp"

namespace velun_lib::commands {

// A name given as a template argument ("keys_create", "userId").
template <std::size_t N>
struct Name {
  char text[N]{};
  consteval Name(const char (&literal)[N]) { std::copy_n(literal, N, text); }  // NOLINT: names are literals
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// --- JSON types ---------------------------------------------------------------

namespace detail {

inline schema::Type make_type(schema::Kind kind) {
  schema::Type type;
  type.kind = kind;
  return type;
}

// The shape of a type kind without parts (texts, numbers, ...), made once.
template <schema::Kind kind>
const schema::Type& simple_type() {
  static const schema::Type type = make_type(kind);
  return type;
}

}  // namespace detail

struct Text {
  using value = std::string;
  static const schema::Type& type() { return detail::simple_type<schema::Kind::Text>(); }
  static value read(const nlohmann::json& json) { return json.get<std::string>(); }
};

struct Integer {
  using value = std::uint64_t;
  static const schema::Type& type() { return detail::simple_type<schema::Kind::Integer>(); }
  static value read(const nlohmann::json& json) { return json.get<std::uint64_t>(); }
};

struct Small {
  using value = std::uint8_t;
  static const schema::Type& type() { return detail::simple_type<schema::Kind::SmallInteger>(); }
  static value read(const nlohmann::json& json) { return static_cast<std::uint8_t>(json.get<std::uint64_t>()); }
};

struct Boolean {
  using value = bool;
  static const schema::Type& type() { return detail::simple_type<schema::Kind::Boolean>(); }
  static value read(const nlohmann::json& json) { return json.get<bool>(); }
};

struct Number {
  using value = double;
  static const schema::Type& type() { return detail::simple_type<schema::Kind::Number>(); }
  static value read(const nlohmann::json& json) { return json.get<double>(); }
};

struct Any {
  using value = nlohmann::json;
  static const schema::Type& type() { return detail::simple_type<schema::Kind::Any>(); }
  static value read(const nlohmann::json& json) { return json; }
};

struct TextMap {
  using value = std::map<std::string, std::string>;
  static const schema::Type& type() { return detail::simple_type<schema::Kind::TextMap>(); }
  static value read(const nlohmann::json& json) { return json.get<value>(); }
};

// A text that is a secret: held in a container that wipes it.
struct Secret {
  using value = velun_platform::SecretText;
  static const schema::Type& type() { return Text::type(); }
  static value read(const nlohmann::json& json) { return value(std::string(json.get_ref<const std::string&>())); }
};

// The page's per-call channel ("__CHANNEL__:" + callback id), bound to the
// calling web view while decoding.
struct Channel {
  using value = std::shared_ptr<velun_shell::Channel>;
  static const schema::Type& type() { return detail::simple_type<schema::Kind::Channel>(); }
};

template <class Element>
struct List {
  using value = std::vector<typename Element::value>;
  static const schema::Type& type() {
    static const schema::Type type = [] {
      auto type = detail::make_type(schema::Kind::List);
      type.element = &Element::type();
      return type;
    }();
    return type;
  }
  static value read(const nlohmann::json& json) {
    value out;
    out.reserve(json.size());
    for (const auto& element : json) out.push_back(Element::read(element));
    return out;
  }
};

// A tuple element that admits null.
template <class T>
struct Nullable {};

namespace detail {

template <class T>
struct TupleElement {
  static schema::Field field() { return {{}, &T::type(), schema::Need::Required}; }
};
template <class T>
struct TupleElement<Nullable<T>> {
  static schema::Field field() { return {{}, &T::type(), schema::Need::Optional}; }
};

}  // namespace detail

// An array of exactly these elements; read as the checked JSON value.
template <class... Elements>
struct Tuple {
  using value = nlohmann::json;
  static const schema::Type& type() {
    static const schema::Type type = [] {
      auto type = detail::make_type(schema::Kind::Tuple);
      type.fields = {detail::TupleElement<Elements>::field()...};
      return type;
    }();
    return type;
  }
  static value read(const nlohmann::json& json) { return json; }
};

// One of these texts (also accepted in the one-key form {"text": null}).
template <Name name, Name... values>
struct Choice {
  using value = std::string;
  static const schema::Type& type() {
    static const schema::Type type = [] {
      auto type = detail::make_type(schema::Kind::Choice);
      type.name = name.view();
      type.values = {std::string(values.view())...};
      return type;
    }();
    return type;
  }
  static value read(const nlohmann::json& json) {
    return json.is_string() ? json.get<std::string>() : json.begin().key();
  }
};

// --- records ----------------------------------------------------------------

template <Name key, class T>
struct field {
  static schema::Field make() { return {std::string(key.view()), &T::type(), schema::Need::Required}; }
};
// Absent or null: not given.
template <Name key, class T>
struct optional_field {
  static schema::Field make() { return {std::string(key.view()), &T::type(), schema::Need::Optional}; }
};
// May be absent (the reader's default); null is refused.
template <Name key, class T>
struct defaulted_field {
  static schema::Field make() { return {std::string(key.view()), &T::type(), schema::Need::Defaulted}; }
};

// Whether a record refuses keys it does not declare.
enum class UnknownKeys : bool { Skip, Refuse };
// Whether a record is also accepted as an array of its field values in order.
enum class Form : bool { Object, ObjectOrArray };

// A record of these fields, in declaration order; read as the checked JSON
// value (its module's reader, through Read, gives the typed one).
template <Name name, UnknownKeys unknown, Form form, class... Fields>
struct Record {
  using value = nlohmann::json;
  static const schema::Type& type() {
    static const schema::Type type = [] {
      auto type = detail::make_type(schema::Kind::Record);
      type.name = name.view();
      type.fields = {Fields::make()...};
      type.strict = unknown == UnknownKeys::Refuse;
      type.array_form = form == Form::ObjectOrArray;
      return type;
    }();
    return type;
  }
  static value read(const nlohmann::json& json) { return json; }
};

template <Name tag_value, class... Fields>
struct variant {
  static schema::Variant make() { return {std::string(tag_value.view()), {Fields::make()...}}; }
};

// A tagged record: the text under `tag` chooses the variant, whose fields
// follow; unknown keys are refused.
template <Name name, Name tag, class... Variants>
struct Tagged {
  using value = nlohmann::json;
  static const schema::Type& type() {
    static const schema::Type type = [] {
      auto type = detail::make_type(schema::Kind::Record);
      type.name = name.view();
      type.strict = true;
      type.tag = tag.view();
      type.variants = {Variants::make()...};
      return type;
    }();
    return type;
  }
  static value read(const nlohmann::json& json) { return json; }
};

namespace detail {

template <class Result>
struct ReaderResult;
template <class T, class E>
struct ReaderResult<std::expected<T, E>> {
  using value = T;
};

template <class E>
std::string reader_message(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(std::string_view(error));
  } else {
    return error.message;
  }
}

}  // namespace detail

// The value of shape Shape, handed to its module's reader:
// std::expected<T, E>(const nlohmann::json&), E a text or with a `message`.
template <class Shape, auto reader>
struct Read {
  using value = typename detail::ReaderResult<std::invoke_result_t<decltype(reader), const nlohmann::json&>>::value;
  static const schema::Type& type() { return Shape::type(); }
  static std::expected<value, std::string> read(const nlohmann::json& json) {
    auto read = reader(json);
    if (!read) return std::unexpected(detail::reader_message(read.error()));
    return std::move(*read);
  }
};

// --- decoding -----------------------------------------------------------------

// One call while its arguments are decoded.
struct Decoding {
  velun_shell::AppHandle& app;
  const velun_shell::Invocation& call;
  std::string_view command;
  std::shared_ptr<const nlohmann::json> payload;  // parsed at the first page argument
  // Set when the payload names a key twice in one object: every page
  // argument is then refused with it.
  std::optional<std::string> repeated;
};

namespace detail {

std::string invalid_args(std::string_view key, std::string_view command);
std::string state_missing(std::string_view key, std::string_view command);
extern const std::string_view not_a_window;

// The value of a page argument: nullptr when an optional one is absent or
// null; the error is the whole rejection text.
std::expected<const nlohmann::json*, std::string> page_value(Decoding& decoding, std::string_view key,
                                                             bool optional);
// The channel of a channel argument; the error follows the invalid-args prefix.
std::expected<std::shared_ptr<velun_shell::Channel>, std::string> bind_channel(Decoding& decoding,
                                                                             const nlohmann::json& value);

template <class T>
concept ReadsWithRefusal = requires(const nlohmann::json& json) {
  { T::read(json) } -> std::same_as<std::expected<typename T::value, std::string>>;
};

// Checks value against T's shape and reads it.
template <class T>
std::expected<typename T::value, std::string> read_page_value(Decoding& decoding, std::string_view key,
                                                             const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, Channel>) {
    auto channel = bind_channel(decoding, value);
    if (!channel) return std::unexpected(invalid_args(key, decoding.command) + channel.error());
    return std::move(*channel);
  } else {
    if (auto checked = schema::check(T::type(), value); !checked) {
      return std::unexpected(invalid_args(key, decoding.command) + checked.error());
    }
    if constexpr (ReadsWithRefusal<T>) {
      auto read = T::read(value);
      if (!read) return std::unexpected(invalid_args(key, decoding.command) + read.error());
      return std::move(*read);
    } else {
      return T::read(value);
    }
  }
}

}  // namespace detail

template <Name key, class T>
struct arg {
  using held = typename T::value;
  static constexpr Argument info{key.view(), Source::Page, false, &T::type};
  static std::expected<held, std::string> decode(Decoding& decoding) {
    auto found = detail::page_value(decoding, key.view(), false);
    if (!found) return std::unexpected(std::move(found.error()));
    auto read = detail::read_page_value<T>(decoding, key.view(), **found);
    if (!read) return std::unexpected(std::move(read.error()));
    return held(std::move(*read));
  }
  static held&& pass(held& value) { return std::move(value); }
};

template <Name key, class T, auto... fallback>
struct optional {
  static_assert(sizeof...(fallback) <= 1, "one fallback value at most");
  using held = std::conditional_t<sizeof...(fallback) == 0, std::optional<typename T::value>, typename T::value>;
  static constexpr Argument info{key.view(), Source::Page, true, &T::type};
  static std::expected<held, std::string> decode(Decoding& decoding) {
    auto found = detail::page_value(decoding, key.view(), true);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr) return held{fallback...};
    auto read = detail::read_page_value<T>(decoding, key.view(), **found);
    if (!read) return std::unexpected(std::move(read.error()));
    return held(std::move(*read));
  }
  static held&& pass(held& value) { return std::move(value); }
};

template <Name key, class S>
struct state {
  using held = std::shared_ptr<S>;
  static bool registered(const velun_shell::States& states) { return states.template state<S>() != nullptr; }
  static constexpr Argument info{key.view(), Source::State, false, nullptr, &registered};
  static std::expected<held, std::string> decode(Decoding& decoding) {
    auto found = decoding.app.states().template state<S>();
    if (!found) return std::unexpected(detail::state_missing(key.view(), decoding.command));
    return found;
  }
  static S& pass(held& value) { return *value; }
};

template <Name key>
struct webview {
  using held = velun_shell::Caller;
  static constexpr Argument info{key.view(), Source::WebView, false, nullptr};
  static std::expected<held, std::string> decode(Decoding& decoding) { return decoding.call.caller; }
  static const velun_shell::Caller& pass(held& value) { return value; }
};

template <Name key>
struct window {
  using held = velun_shell::Caller;
  static constexpr Argument info{key.view(), Source::Window, false, nullptr};
  static std::expected<held, std::string> decode(Decoding& decoding) {
    if (decoding.call.caller.window_label.empty()) return std::unexpected(std::string(detail::not_a_window));
    return decoding.call.caller;
  }
  static const velun_shell::Caller& pass(held& value) { return value; }
};

struct application {
  using held = velun_shell::AppHandle*;
  static constexpr Argument info{{}, Source::Application, false, nullptr};
  static std::expected<held, std::string> decode(Decoding& decoding) { return &decoding.app; }
  static velun_shell::AppHandle& pass(held& value) { return *value; }
};

namespace detail {

template <class A>
bool decode_one(Decoding& decoding, typename A::held& value, std::string& failure) {
  auto decoded = A::decode(decoding);
  if (!decoded) {
    failure = std::move(decoded.error());
    return false;
  }
  value = std::move(*decoded);
  return true;
}

// Decodes the arguments in order into values; the first failure is the
// call's rejection text.
template <class... Args>
bool decode_all(Decoding& decoding, std::tuple<typename Args::held...>& values, std::string& failure) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (decode_one<Args>(decoding, std::get<I>(values), failure) && ...);
  }(std::index_sequence_for<Args...>{});
}

// --- replies ------------------------------------------------------------------

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
concept HasToJsonMember = requires(const T& value) {
  { value.to_json() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasToJsonFunction = requires(const T& value) {
  { to_json(value) } -> std::convertible_to<std::string>;
};

std::string json_string(std::string_view text);

// A result as the JSON text of the reply.
template <class T>
std::string reply_json(const T& value) {
  if constexpr (HasToJsonMember<T>) {
    return value.to_json();
  } else if constexpr (HasToJsonFunction<T>) {
    return to_json(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return detail::json_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_unsigned_v<T>) {
    return std::to_string(value);
  } else if constexpr (is_optional<T>::value) {
    return value ? reply_json(*value) : std::string("null");
  } else if constexpr (is_vector<T>::value) {
    std::string out = "[";
    for (const auto& element : value) {
      if (out.size() > 1) out += ',';
      out += reply_json(element);
    }
    return out + "]";
  } else {
    static_assert(sizeof(T) == 0, "a reply type needs to_json()");
  }
}

template <class T>
inline constexpr bool is_bytes = std::is_same_v<T, std::vector<std::uint8_t>>;

// The rejection value of an error as JSON text.
template <class E>
std::string error_json(const E& error) {
  if constexpr (std::is_same_v<E, std::string>) {
    return detail::json_string(error);
  } else {
    return error.to_json();
  }
}

template <class T, class E>
void settle(velun_shell::Reply& reply, std::expected<T, E>&& result) {
  if (!result) {
    reply.reject_json(error_json(result.error()));
  } else if constexpr (std::is_void_v<T>) {
    reply.resolve_json("null");
  } else if constexpr (is_bytes<T>) {
    reply.resolve_bytes(std::move(*result));
  } else {
    reply.resolve_json(reply_json(*result));
  }
}

void reject_not_available(velun_shell::Reply& reply);

// Runs step(context); an exception that leaves it is reported on one line
// and settles the call with the family's code of command instead of
// reaching the run time's threads.
void guarded(const Command& command, velun_shell::Reply& reply, void (*step)(void*), void* context);

template <class Step>
void guarded(const Command& command, velun_shell::Reply& reply, Step& step) {
  guarded(command, reply, [](void* context) { (*static_cast<Step*>(context))(); }, &step);
}

// A blocking job of a pool command: runs the row's body over the decoded
// values, guarded, and settles the reply.
struct PoolJob {
  const Command* command;
  std::shared_ptr<void> values;
  void (*run)(void* values, velun_shell::Reply& reply);
  velun_shell::Reply reply;
  void operator()();
};
// Queues the job on the blocking pool. A job the pool drops without running
// it (the run time stopping) rejects with the family's code too.
void start_pool_job(velun_shell::AppHandle& app, PoolJob job);

// The completion an asynchronous body calls once: settles the reply, guarded.
template <class T, class E>
struct Completion {
  const Command* command;
  velun_shell::Reply reply;
  void operator()(std::expected<T, E> result) {
    auto step = [&] { settle(reply, std::move(result)); };
    guarded(*command, reply, step);
  }
};

// --- bodies ---------------------------------------------------------------------

template <class F>
struct Done : std::false_type {};
template <class T, class E>
struct Done<std::function<void(std::expected<T, E>)>> : std::true_type {
  using result = T;
  using error = E;
};

template <class R>
struct Returned {
  using result = R;
  using error = std::string;
};
template <class T, class E>
struct Returned<std::expected<T, E>> {
  using result = T;
  using error = E;
};

template <class... P>
struct Last {
  using type = void;
};
template <class P>
struct Last<P> {
  using type = std::remove_cvref_t<P>;
};
template <class P, class... Rest>
  requires(sizeof...(Rest) > 0)
struct Last<P, Rest...> : Last<Rest...> {};

// What a body's function type says: whether it answers through a completion
// (its last parameter), and the result and error types.
template <class F>
struct BodyTraits;
template <class R, class... P>
struct BodyTraits<R (*)(P...)> {
  using last = typename Last<P...>::type;
  static constexpr bool completes = Done<last>::value;
  using shape = std::conditional_t<completes, Done<last>, Returned<R>>;
  using result = typename shape::result;
  using error = typename shape::error;
};
template <class R, class... P>
struct BodyTraits<R (*)(P...) noexcept> : BodyTraits<R (*)(P...)> {};

// The body of a command whose module is not built yet.
struct Pending {
  using result = void;
  using error = std::string;
  static constexpr bool completes = false;
};

template <auto body>
inline constexpr bool is_pending = std::is_same_v<std::remove_cv_t<decltype(body)>, Pending>;

template <auto body>
using Traits = std::conditional_t<is_pending<body>, Pending, BodyTraits<std::remove_cv_t<decltype(body)>>>;

}  // namespace detail

inline constexpr detail::Pending pending{};

// --- the row --------------------------------------------------------------------

template <Name name, Name owner, Mode mode, Family family, auto body, class... Args>
struct Row {
  using Traits = detail::Traits<body>;
  using Result = typename Traits::result;
  using Error = typename Traits::error;
  using Values = std::tuple<typename Args::held...>;
  static constexpr bool built = !detail::is_pending<body>;

  static_assert(std::is_same_v<Error, std::string> || detail::HasToJsonMember<Error>,
                "an error is a code or an object with to_json()");
  static_assert(!Traits::completes || mode == Mode::Async,
                "only an asynchronous command answers through a completion");

  static constexpr std::array<Argument, sizeof...(Args)> arguments{Args::info...};

  // Decodes the call's arguments and runs the body (the run time's blocking
  // pool runs it for a pool command).
  static void step(velun_shell::AppHandle& app, const velun_shell::Invocation& call, velun_shell::Reply& reply) {
    Decoding decoding{app, call, name.view(), nullptr, std::nullopt};
    Values values;
    std::string failure;
    if (!detail::decode_all<Args...>(decoding, values, failure)) {
      reply.reject_text(failure);
      return;
    }
    if constexpr (!built) {
      detail::reject_not_available(reply);
    } else if constexpr (Traits::completes) {
      invoke(values, std::function<void(std::expected<Result, Error>)>(
                         detail::Completion<Result, Error>{&command, reply}));
    } else if constexpr (mode == Mode::Pool) {
      detail::start_pool_job(app, {&command, std::make_shared<Values>(std::move(values)), &run_body, reply});
    } else {
      detail::settle(reply, returned(values));
    }
  }

 private:
  static void run_body(void* values, velun_shell::Reply& reply) {
    detail::settle(reply, returned(*static_cast<Values*>(values)));
  }

  template <class... Extra>
  static decltype(auto) invoke(Values& values, Extra&&... extra) {
    static_assert(std::is_invocable_v<decltype(body), decltype(Args::pass(std::declval<typename Args::held&>()))...,
                                      Extra...>,
                  "the body's parameters do not take the row's arguments in order");
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
      return body(Args::pass(std::get<I>(values))..., std::forward<Extra>(extra)...);
    }(std::index_sequence_for<Args...>{});
  }

  // The body's result as a std::expected.
  static std::expected<Result, Error> returned(Values& values) {
    if constexpr (std::is_void_v<decltype(invoke(values))>) {
      invoke(values);
      return {};
    } else {
      return invoke(values);
    }
  }

 public:
  static constexpr Command command{
      name.view(),
      mode,
      family,
      owner.view(),
      built,
      detail::is_bytes<Result> ? ReplyKind::Bytes : ReplyKind::Json,
      std::is_same_v<Error, std::string> ? ErrorKind::Code : ErrorKind::Object,
      arguments,
      &step,
  };
};

}  // namespace velun_lib::commands

// One row of the command table: the body is velun_lib::<module>::commands::<name>.
#define VELUN_COMMAND(module, name, mode, family, ...)                                                           \
  ::velun_lib::commands::Row<#name, #module, mode, ::velun_lib::commands::Family::family,                        \
                             &::velun_lib::module::commands::name __VA_OPT__(, ) __VA_ARGS__>::command

// A row whose module is not built yet: decoded like the others, answered
// "not_available". Building the module turns it into VELUN_COMMAND.
#define VELUN_PENDING(module, name, mode, family, ...)                                                           \
  ::velun_lib::commands::Row<#name, #module, mode, ::velun_lib::commands::Family::family,                        \
                             ::velun_lib::commands::pending __VA_OPT__(, ) __VA_ARGS__>::command
