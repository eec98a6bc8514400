#include "records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

#include "layout.hpp"
#include "sorvane_strict_json/strict_json.hpp"

namespace sorvane_core::quarantine {
namespace fs = std::filesystem;

// ---- JSON of entries (public) ------------------------------------------------------------

std::expected<Json, std::string> to_json(const Entry& e) {
    auto orig = path_to_json(e.original_path);
    if (!orig) return std::unexpected(orig.error());
    auto stored = path_to_json(e.stored_path);
    if (!stored) return std::unexpected(stored.error());
    Json o = Json::object();
    o["id"] = e.id;
    o["original_path"] = std::move(*orig);
    o["stored_path"] = std::move(*stored);
    o["label"] = e.label;
    o["rule_id"] = e.rule_id;
    o["class"] = to_string(e.cls);
    o["size_bytes"] = e.size_bytes;
    o["quarantined_at"] = e.quarantined_at;
    o["expires_at"] = e.expires_at;
    return o;
}

std::expected<Json, std::string> to_json(const std::vector<Entry>& entries) {
    Json arr = Json::array();
    for (const Entry& e : entries) {
        auto j = to_json(e);
        if (!j) return std::unexpected(j.error());
        arr.push_back(std::move(*j));
    }
    return arr;
}

namespace records {
namespace {

using detail::Fd;
using detail::Links;

// One JSON document as the store reads its files, through the strict reader: no key repeated
// within an object, nesting bounded, nothing after the value. Empty when unreadable.
std::optional<nlohmann::json> parse_document(std::string_view bytes) {
    auto doc = sorvane_strict_json::parse(bytes);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

// A signed 64-bit time: an integer within range, never a fraction.
std::optional<std::int64_t> as_i64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

bool has_all_keys(const nlohmann::json& o) {
    static constexpr const char* kKeys[] = {"id",         "original_path",  "stored_path",
                                            "label",      "rule_id",        "class",
                                            "size_bytes", "quarantined_at", "expires_at"};
    for (const char* k : kKeys) {
        if (!o.contains(k)) return false;
    }
    return true;
}

std::optional<Entry> entry_from_json(const nlohmann::json& o) {
    if (!o.is_object() || !has_all_keys(o)) return std::nullopt;
    const auto& id = o["id"];
    const auto& orig = o["original_path"];
    const auto& stored = o["stored_path"];
    const auto& label = o["label"];
    const auto& rule = o["rule_id"];
    if (!id.is_string() || !orig.is_string() || !stored.is_string() || !label.is_string() ||
        !rule.is_string()) {
        return std::nullopt;
    }
    auto cls = risk_class_from_json(o["class"]);
    if (!cls) return std::nullopt;
    const auto& size = o["size_bytes"];
    if (!size.is_number_unsigned()) return std::nullopt;
    auto q = as_i64(o["quarantined_at"]);
    auto x = as_i64(o["expires_at"]);
    if (!q || !x) return std::nullopt;

    Entry e;
    e.id = id.get<std::string>();
    e.original_path = fs::path(orig.get<std::string>());
    e.stored_path = fs::path(stored.get<std::string>());
    e.label = label.get<std::string>();
    e.rule_id = rule.get<std::string>();
    e.cls = *cls;
    e.size_bytes = size.get<std::uint64_t>();
    e.quarantined_at = *q;
    e.expires_at = *x;
    return e;
}

}  // namespace

std::expected<std::string, std::string> index_text(const std::vector<Entry>& entries) {
    auto arr = to_json(entries);
    if (!arr) return std::unexpected(arr.error());
    // Paths were checked above; texts of records are UTF-8 already, so nothing is replaced.
    return arr->dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::vector<Entry>> parse_index(std::string_view bytes) {
    auto doc = parse_document(bytes);
    if (!doc || !doc->is_array()) return std::nullopt;
    std::vector<Entry> out;
    out.reserve(doc->size());
    for (const auto& o : *doc) {
        auto e = entry_from_json(o);
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
    }
    return out;
}

std::expected<std::string, std::string> record_text(const Entry& e) {
    auto o = to_json(e);
    if (!o) return std::unexpected(o.error());
    return o->dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Entry> parse_record(std::string_view bytes) {
    auto doc = parse_document(bytes);
    if (!doc) return std::nullopt;
    return entry_from_json(*doc);
}

// ---- record files --------------------------------------------------------------------------

std::expected<Fd, IoError> open_folder(int root) {
    if (::mkdirat(root, layout::kRecords, 0777) != 0 && errno != EEXIST)
        return std::unexpected(IoError::sys(errno));
    Fd fd = detail::open_folder_at(root, layout::kRecords, Links::refuse);
    if (!fd.ok()) return std::unexpected(IoError::sys(errno));
    return fd;
}

std::expected<Fd, IoError> create(int records, const Entry& e) {
    auto body = record_text(e);
    if (!body) return std::unexpected(IoError::other(body.error()));
    if (body->size() > kMaxRecordBytes) return std::unexpected(IoError::other(kIndexTooLarge));
    const std::string name = layout::record_name(e.id);
    Fd fd(::openat(records, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   0666));
    if (!fd.ok()) return std::unexpected(IoError::sys(errno));
    std::string_view rest = *body;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::sys(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd;
}

std::expected<void, IoError> write(int records, const Entry& e) {
    auto fd = create(records, e);
    if (!fd) return std::unexpected(fd.error());
    if (::fdatasync(fd->get()) != 0) return std::unexpected(IoError::sys(errno));
    if (int err = fd->close_checked()) return std::unexpected(IoError::sys(err));
    return {};
}

void remove(int records, std::string_view id) {
    if (records >= 0 && layout::has_record_name(id))
        ::unlinkat(records, layout::record_name(id).c_str(), 0);
}

}  // namespace records
}  // namespace sorvane_core::quarantine
