// The windowless half of the host: how a page's command call reaches the application's
// handler, how it is answered, the argument readers with the bridge's refusal texts, and the
// task runtime. Used by the desktop window and by the headless driver alike.
//
// Generic: nothing in here knows the application's commands.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane_host {

// The answer to one call: the reply value as compact JSON text, or a refusal text.
using Reply = std::expected<std::string, std::string>;

// Delivers exactly one reply for one call. Safe to call from any thread: the owner of the
// call (the window or the headless driver) is handed the reply on its own main thread. Only
// the first reply counts; a responder destroyed without replying answers with a refusal.
class Responder {
  public:
    using Deliver = std::function<void(Reply)>;
    Responder() = default;
    explicit Responder(Deliver deliver);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void reply(Reply r);
    void ok(std::string json_text) { reply(Reply{std::move(json_text)}); }
    void err(std::string text) { reply(std::unexpected(std::move(text))); }
    bool replied() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Events pushed to every page, the package version, and a restart of the application.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    virtual std::string package_version() const = 0;
    // `payload_json` is compact JSON text.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // Restarts the process (does not return on success).
    virtual void restart() = 0;
};

class Runtime;

// One command call of the page.
struct Call {
    std::string command;
    nlohmann::json args = nlohmann::json::object();  // the page's argument object
    Responder respond;
    AppHandle* app = nullptr;
    Runtime* runtime = nullptr;
};

// The application's one command handler. Returns true when it recognised the name (it then
// answers through call.respond, now or later); false makes the host refuse the call with
// "Command {name} not found".
using CommandHandler = std::function<bool(Call&)>;

// "Command {} not found"
std::string command_not_found(std::string_view name);

// Argument readers. Each takes the argument by its key from the call and gives the value or
// the bridge's full refusal text: "invalid args `{key}` for command `{cmd}`: {reason}", the
// reason being "command {cmd} missing required key {key}", "invalid type: {found}, expected
// {expected}" or "invalid value: {found}, expected {expected}".
namespace args {
std::expected<bool, std::string> boolean(const Call& c, std::string_view key);
std::expected<std::string, std::string> string(const Call& c, std::string_view key);
// Absent or null: empty.
std::expected<std::optional<std::string>, std::string> optional_string(const Call& c,
                                                                       std::string_view key);
std::expected<std::vector<std::string>, std::string> string_list(const Call& c,
                                                                 std::string_view key);
// Unsigned pointer-sized integer (negative, fractional or too large is refused).
std::expected<std::uint64_t, std::string> usize(const Call& c, std::string_view key);
// The value under the key, whatever its JSON type, handed to a record reader by the command
// body (which refuses a value of the wrong kind with `invalid_args` and its own reason).
std::expected<nlohmann::json, std::string> object(const Call& c, std::string_view key);

// The pieces the readers are made of, for record readers in command bodies.
// "invalid args `{key}` for command `{c.command}`: {reason}"
std::string invalid_args(const Call& c, std::string_view key, std::string_view reason);
// How the JSON reader names a value it found: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"x\"" (the text quoted as `debug_quote` does),
// "sequence", "map".
std::string unexpected(const nlohmann::json& found);
// "invalid type: {unexpected(found)}, expected {expected}"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
// An unsigned integer no larger than `max`: a negative or too large integer gives "invalid
// value: integer `{n}`, expected {type_name}", anything else (a fraction included) "invalid
// type: ..., expected {type_name}". The reason alone, without the "invalid args" frame.
std::expected<std::uint64_t, std::string> unsigned_value(const nlohmann::json& v, std::uint64_t max,
                                                         std::string_view type_name);
}  // namespace args

// A text quoted the way the runtime's failure texts and the JSON reader quote it: between
// double quotes, with \0 \t \r \n \" \\ escaped, control and other unprintable characters
// (and combining marks) as \u{hex}; bytes that are not UTF-8 become U+FFFD first.
std::string debug_quote(std::string_view text);

// A floating-point number in the JSON reader's shortest form: "1.5", "30.0", "-0.0", "1e20",
// "1.8446744073709552e19", "0.0001", "1e-7".
std::string shortest_float(double v);

// The task runtime: numbered tasks on worker threads, and a pool for blocking work.
class Runtime {
  public:
    Runtime();
    ~Runtime();  // waits for running tasks
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `fn` as a new task. A task that throws is reported through `on_failure` (when
    // given) with the task-failure text.
    void spawn(std::function<void()> fn, std::function<void(std::string)> on_failure = {});

    // Runs `fn` on the pool for blocking work and waits for it (call it from a task). Gives
    // its value, or the failure text "task {n} panicked with message \"{what}\"" (a thrown
    // std::exception), "task {n} panicked" (anything else thrown) or "task {n} was cancelled".
    template <class F>
    auto run_blocking(F fn) -> std::expected<std::invoke_result_t<F>, std::string>;

    // Waits until no task is running (the headless driver awaits each command this way).
    void wait_idle();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    // Runs `job` on the blocking pool, waits, and gives the failure text if it threw.
    std::optional<std::string> run_blocking_erased(std::function<void()> job);
};

template <class F>
auto Runtime::run_blocking(F fn) -> std::expected<std::invoke_result_t<F>, std::string> {
    using T = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<T>) {
        if (auto failed = run_blocking_erased([&] { fn(); })) return std::unexpected(*failed);
        return {};
    } else {
        std::optional<T> out;
        if (auto failed = run_blocking_erased([&] { out.emplace(fn()); }))
            return std::unexpected(*failed);
        return std::move(*out);
    }
}

}  // namespace sorvane_host
