#include "sorvane_core/types.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "sorvane_core/text.hpp"

namespace sorvane_core {
namespace {

// Record texts are UTF-8 by construction; a stray invalid byte is replaced rather than letting
// the JSON writer fail later.
Json text_json(const std::string& s) {
    if (text::is_valid_utf8(s)) return Json(s);
    return Json(text::lossy(s));
}

Json text_list_json(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const std::string& s : list) out.push_back(text_json(s));
    return out;
}

// A double as Rust's Display writes it: the shortest digits that read back to the same value,
// laid out without an exponent, with ".0" when the value is whole.
std::string float_text(double v) {
    std::array<char, 64> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    if (ec != std::errc()) return "0.0";
    std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    if (e == std::string_view::npos) return std::string(sci);  // inf or nan
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    // digits d1 d2 d3 ... mean d1.d2d3... x 10^exp
    long point = 1L + exp;  // digits before the decimal point
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// A string the way Rust's Debug shows it: quoted, with quotes, backslashes and control
// characters escaped.
std::string debug_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    std::array<char, 16> esc{};
                    std::snprintf(esc.data(), esc.size(), "\\u{%x}", c);
                    out += esc.data();
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

const char* to_string(RiskClass c) {
    switch (c) {
        case RiskClass::regenerable:
            return "regenerable";
        case RiskClass::recoverable:
            return "recoverable";
        case RiskClass::irreplaceable:
            return "irreplaceable";
    }
    return "irreplaceable";
}

const char* to_string(Severity s) {
    return s == Severity::warning ? "warning" : "info";
}

std::expected<Json, std::string> path_to_json(const std::filesystem::path& p) {
    if (!text::is_valid_utf8(p.native())) return std::unexpected(std::string(kInvalidUtf8Path));
    return Json(p.native());
}

std::expected<Json, std::string> to_json(const FoundItem& v) {
    auto path = path_to_json(v.path);
    if (!path) return std::unexpected(path.error());
    Json j = Json::object();
    j["id"] = text_json(v.id);
    j["rule_id"] = text_json(v.rule_id);
    j["app"] = text_json(v.app);
    j["label"] = text_json(v.label);
    j["description"] = text_json(v.description);
    j["class"] = to_string(v.cls);
    j["path"] = std::move(*path);
    j["size_bytes"] = v.size_bytes;
    j["age_days"] = v.age_days ? Json(*v.age_days) : Json(nullptr);
    j["requires_closed"] = text_list_json(v.requires_closed);
    return j;
}

Json to_json(const Totals& v) {
    Json j = Json::object();
    j["regenerable_bytes"] = v.regenerable_bytes;
    j["recoverable_bytes"] = v.recoverable_bytes;
    j["protected_bytes"] = v.protected_bytes;
    return j;
}

Json to_json(const Issue& v) {
    Json j = Json::object();
    j["id"] = text_json(v.id);
    j["title"] = text_json(v.title);
    j["detail"] = text_json(v.detail);
    j["severity"] = to_string(v.severity);
    j["fixable"] = v.fixable;
    return j;
}

std::expected<Json, std::string> to_json(const ScanReport& v) {
    Json items = Json::array();
    for (const FoundItem& item : v.items) {
        auto j = to_json(item);
        if (!j) return std::unexpected(j.error());
        items.push_back(std::move(*j));
    }
    Json issues = Json::array();
    for (const Issue& issue : v.issues) issues.push_back(to_json(issue));
    Json j = Json::object();
    j["items"] = std::move(items);
    j["totals"] = to_json(v.totals);
    j["warnings"] = text_list_json(v.warnings);
    j["issues"] = std::move(issues);
    j["scanned_at"] = v.scanned_at;
    j["took_ms"] = v.took_ms;
    return j;
}

std::expected<Json, std::string> to_json(const MapNode& v) {
    auto path = path_to_json(v.path);
    if (!path) return std::unexpected(path.error());
    Json j = Json::object();
    j["name"] = text_json(v.name);
    j["path"] = std::move(*path);
    j["size_bytes"] = v.size_bytes;
    j["is_dir"] = v.is_dir;
    j["class"] = to_string(v.cls);
    return j;
}

std::string json_unexpected(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + float_text(v.get<double>()) + "`";
        case nlohmann::json::value_t::string:
            return "string " + debug_string(v.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::binary:
            return "byte array";
        case nlohmann::json::value_t::discarded:
            return "unit value";
    }
    return "unit value";
}

std::expected<RiskClass, std::string> risk_class_from_json(const nlohmann::json& v) {
    if (!v.is_string()) {
        return std::unexpected("invalid type: " + json_unexpected(v) + ", expected enum RiskClass");
    }
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "regenerable") return RiskClass::regenerable;
    if (s == "recoverable") return RiskClass::recoverable;
    if (s == "irreplaceable") return RiskClass::irreplaceable;
    return std::unexpected("unknown variant `" + s +
                           "`, expected one of `regenerable`, `recoverable`, `irreplaceable`");
}

}  // namespace sorvane_core
