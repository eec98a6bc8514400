// The argument readers: each takes one key of the call's argument object and gives the value,
// or the bridge's refusal text worded as the page's JSON reader words it.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "sorvane_host/args.hpp"
#include "sorvane_value_text/value_text.hpp"

namespace sorvane_host::args {
namespace {

using json = nlohmann::json;
using sorvane_value_text::invalid_type;

std::string missing_key(const Call& c, std::string_view key) {
    std::string reason = "command ";
    reason += c.command;
    reason += " missing required key ";
    reason += key;
    return invalid_args(c, key, reason);
}

// The value under `key`: null when the arguments are not an object or lack the key, the
// refusal when the message reader left the member out for its depth.
std::expected<const json*, std::string> find(const Call& c, std::string_view key) {
    if (!c.args.is_object()) return nullptr;
    if (c.deep_args.contains(std::string(key)))
        return std::unexpected(invalid_args(c, key, sorvane_strict_json::kRecursionLimit));
    auto it = c.args.find(key);
    return it == c.args.end() ? nullptr : &*it;
}

// The value under a key that the command needs: refused when it is missing.
std::expected<const json*, std::string> required(const Call& c, std::string_view key) {
    auto v = find(c, key);
    if (v && *v == nullptr) return std::unexpected(missing_key(c, key));
    return v;
}

std::expected<std::string, std::string> string_value(const json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(invalid_type(v, "a string"));
}

}  // namespace

std::string invalid_args(const Call& c, std::string_view key, std::string_view reason) {
    std::string out = "invalid args `";
    out += key;
    out += "` for command `";
    out += c.command;
    out += "`: ";
    out += reason;
    return out;
}

std::expected<bool, std::string> boolean(const Call& c, std::string_view key) {
    auto v = required(c, key);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_boolean()) return (*v)->get<bool>();
    return std::unexpected(invalid_args(c, key, invalid_type(**v, "a boolean")));
}

std::expected<std::string, std::string> string(const Call& c, std::string_view key) {
    auto v = required(c, key);
    if (!v) return std::unexpected(v.error());
    auto s = string_value(**v);
    if (!s) return std::unexpected(invalid_args(c, key, s.error()));
    return s;
}

std::expected<std::optional<std::string>, std::string> optional_string(const Call& c,
                                                                       std::string_view key) {
    auto found = find(c, key);
    if (!found) return std::unexpected(found.error());
    const json* v = *found;
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    auto s = string_value(*v);
    if (!s) return std::unexpected(invalid_args(c, key, s.error()));
    return std::optional<std::string>{std::move(*s)};
}

std::expected<std::vector<std::string>, std::string> string_list(const Call& c,
                                                                 std::string_view key) {
    auto v = required(c, key);
    if (!v) return std::unexpected(v.error());
    const json& list = **v;
    if (!list.is_array())
        return std::unexpected(invalid_args(c, key, invalid_type(list, "a sequence")));
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const json& element : list) {
        auto s = string_value(element);
        if (!s) return std::unexpected(invalid_args(c, key, s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

std::expected<std::uint64_t, std::string> unsigned_size(const Call& c, std::string_view key) {
    auto v = required(c, key);
    if (!v) return std::unexpected(v.error());
    auto n = unsigned_value(**v, std::numeric_limits<std::uint64_t>::max(), "usize");
    if (!n) return std::unexpected(invalid_args(c, key, n.error()));
    return n;
}

std::expected<json, std::string> object(const Call& c, std::string_view key) {
    auto v = required(c, key);
    if (!v) return std::unexpected(v.error());
    return **v;
}

}  // namespace sorvane_host::args
