// The builder and the permission set: the parts of the window half that do not touch the
// toolkit.
#include "sorvane_host/app.hpp"

namespace sorvane_host {

namespace {

// An exact name, or a prefix when the pattern ends in "*".
bool matches(std::string_view pattern, std::string_view command) {
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.remove_suffix(1);
        return command.starts_with(pattern);
    }
    return pattern == command;
}

}  // namespace

bool PermissionSet::permits(std::string_view command) const {
    for (const auto& d : denied)
        if (matches(d, command)) return false;
    // The application's own commands need no grant; the host's do.
    if (!command.starts_with("plugin:")) return true;
    for (const auto& a : allowed)
        if (matches(a, command)) return true;
    return false;
}

std::string command_not_allowed(std::string_view name) {
    return "Command " + std::string(name) + " not allowed";
}

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::handler(CommandHandler h) {
    handler_ = std::move(h);
    return *this;
}

}  // namespace sorvane_host
