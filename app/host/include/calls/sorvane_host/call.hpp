// One command call of the page: how it reaches the application's handler and how it is
// answered. Used by the desktop window and by the headless driver alike.
//
// Generic: nothing in here knows the application's commands.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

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
    // Starts the application anew as a new process (the executable at the path this process
    // was started from, with the same arguments) and ends this process with status 0; when
    // the new process cannot be started the reason goes to standard error and this process
    // ends all the same. Does not return (a test's stand-in may).
    virtual void restart() = 0;
};

class Runtime;

// One command call of the page.
struct Call {
    std::string command;
    nlohmann::json args = nlohmann::json::object();  // the page's argument object
    // Members of `args` that the message reader left out because they nest too deep; a reader
    // of one refuses it with the recursion limit's words.
    std::set<std::string> deep_args;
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

}  // namespace sorvane_host
