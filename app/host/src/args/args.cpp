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

// The value under `key`, or null when the arguments are not an object or lack the key.
const json* find(const Call& c, std::string_view key) {
    if (!c.args.is_object()) return nullptr;
    auto it = c.args.find(key);
    return it == c.args.end() ? nullptr : &*it;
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

std::expected<std::uint64_t, std::string> unsigned_value(const json& v, std::uint64_t max,
                                                         std::string_view type_name) {
    auto out_of_range = [&] {
        return std::unexpected(sorvane_value_text::invalid_value(v, type_name));
    };
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > max) return out_of_range();
        return n;
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return out_of_range();
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(invalid_type(v, type_name));
}

std::expected<bool, std::string> boolean(const Call& c, std::string_view key) {
    const json* v = find(c, key);
    if (v == nullptr) return std::unexpected(missing_key(c, key));
    if (v->is_boolean()) return v->get<bool>();
    return std::unexpected(invalid_args(c, key, invalid_type(*v, "a boolean")));
}

std::expected<std::string, std::string> string(const Call& c, std::string_view key) {
    const json* v = find(c, key);
    if (v == nullptr) return std::unexpected(missing_key(c, key));
    auto s = string_value(*v);
    if (!s) return std::unexpected(invalid_args(c, key, s.error()));
    return s;
}

std::expected<std::optional<std::string>, std::string> optional_string(const Call& c,
                                                                       std::string_view key) {
    const json* v = find(c, key);
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    auto s = string_value(*v);
    if (!s) return std::unexpected(invalid_args(c, key, s.error()));
    return std::optional<std::string>{std::move(*s)};
}

std::expected<std::vector<std::string>, std::string> string_list(const Call& c,
                                                                 std::string_view key) {
    const json* v = find(c, key);
    if (v == nullptr) return std::unexpected(missing_key(c, key));
    if (!v->is_array())
        return std::unexpected(invalid_args(c, key, invalid_type(*v, "a sequence")));
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const json& element : *v) {
        auto s = string_value(element);
        if (!s) return std::unexpected(invalid_args(c, key, s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

std::expected<std::uint64_t, std::string> usize(const Call& c, std::string_view key) {
    const json* v = find(c, key);
    if (v == nullptr) return std::unexpected(missing_key(c, key));
    auto n = unsigned_value(*v, std::numeric_limits<std::uint64_t>::max(), "usize");
    if (!n) return std::unexpected(invalid_args(c, key, n.error()));
    return n;
}

std::expected<json, std::string> object(const Call& c, std::string_view key) {
    const json* v = find(c, key);
    if (v == nullptr) return std::unexpected(missing_key(c, key));
    return *v;
}

}  // namespace sorvane_host::args
