/*
 * Turns the core's record types into JSON for the page, and reads a risk class back from JSON.
 * Record texts and paths go through text_json, which keeps valid UTF-8 as it is and replaces each
 * ill-formed byte run with U+FFFD, so the JSON writer only ever sees UTF-8. path_to_json is the
 * strict form: it refuses an invalid path with an error instead of changing it. Enums are written
 * as fixed lowercase names, and risk_class_from_json accepts exactly the three names that
 * to_string writes.
 */
#include "sorvane_core/types.hpp"

#include "sorvane_core/text.hpp"
#include "sorvane_value_text/value_text.hpp"

namespace sorvane_core {
namespace {

// Texts as the page reads them: record texts are UTF-8 by construction, paths need not be; a
// byte that is not valid UTF-8 is replaced rather than letting the JSON writer fail later.
Json text_json(const std::string& s) {
    if (text::is_valid_utf8(s)) return Json(s);
    return Json(text::lossy(s));
}

Json text_list_json(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const std::string& s : list) out.push_back(text_json(s));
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
    // Reached only with a value outside the three enumerators, such as one cast from an integer;
    // it is written as irreplaceable rather than left without a name.
    return "irreplaceable";
}

const char* to_string(Severity s) {
    // Any severity other than warning is written as "info".
    return s == Severity::warning ? "warning" : "info";
}

Json path_text_json(const std::filesystem::path& p) {
    return text_json(p.native());
}

std::expected<Json, std::string> path_to_json(const std::filesystem::path& p) {
    // An invalid path is an error here, not replaced as in path_text_json, so the JSON never holds
    // an altered path.
    if (!text::is_valid_utf8(p.native())) return std::unexpected(std::string(kInvalidUtf8Path));
    return Json(p.native());
}

Json to_json(const FoundItem& v) {
    Json j = Json::object();
    j["id"] = text_json(v.id);
    j["rule_id"] = text_json(v.rule_id);
    j["app"] = text_json(v.app);
    j["label"] = text_json(v.label);
    j["description"] = text_json(v.description);
    j["class"] = to_string(v.cls);
    j["path"] = path_text_json(v.path);
    j["size_bytes"] = v.size_bytes;
    // A missing age becomes JSON null rather than a dropped key, so every item carries the same
    // keys.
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

Json to_json(const ScanReport& v) {
    Json items = Json::array();
    for (const FoundItem& item : v.items) items.push_back(to_json(item));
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

Json to_json(const MapNode& v) {
    Json j = Json::object();
    j["name"] = text_json(v.name);
    j["path"] = path_text_json(v.path);
    j["size_bytes"] = v.size_bytes;
    j["is_dir"] = v.is_dir;
    j["class"] = to_string(v.cls);
    return j;
}

std::expected<RiskClass, std::string> risk_class_from_json(const nlohmann::json& v) {
    if (!v.is_string()) {
        return std::unexpected(sorvane_value_text::invalid_type(v, "enum RiskClass"));
    }
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "regenerable") return RiskClass::regenerable;
    if (s == "recoverable") return RiskClass::recoverable;
    if (s == "irreplaceable") return RiskClass::irreplaceable;
    // Matching is exact and case-sensitive: "Regenerable" fails with this message.
    return std::unexpected("unknown variant `" + s +
                           "`, expected one of `regenerable`, `recoverable`, `irreplaceable`");
}

}  // namespace sorvane_core
