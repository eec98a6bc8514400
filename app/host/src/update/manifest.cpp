/*
 * Parses a release manifest and later picks a platform's download entry from it. read_manifest
 * first bounds the nesting with a character scan, then parses without exceptions. It requires a
 * string `version` that parse_published_version accepts and checks the optional `notes` and
 * `pub_date`. It keeps the whole document so that platform_entry can read `platforms`, or the
 * top-level fields when `platforms` is absent or null, afterwards.
 */
#include "manifest.hpp"

namespace sorvane_host::update {
namespace {

using nlohmann::json;

// JSON nesting allowed in a manifest; a deeper document is refused before it is built.
constexpr std::size_t kMaxDepth = 64;

// A raw character scan, not a parse. Brackets inside strings, with backslash escapes honoured, are
// ignored, and unmatched closers never take the depth below zero. With a limit of 64, the 65th
// consecutive '[' returns false. Malformed text can pass this scan and is refused by the parser.
bool nesting_within(std::string_view body, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : body) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return false;
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// An absent or null value gives nullopt, not an error. Any other non-string type is an error that
// names the key.
std::expected<std::optional<std::string>, std::string> optional_text(const json& doc,
                                                                     const char* key) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
    return it->get<std::string>();
}

std::unexpected<Error> refused(ErrorKind kind, std::string text) {
    return std::unexpected(Error{kind, std::move(text)});
}

// `where` is empty for the top-level entry, so those messages get no " for ..." suffix. Platform
// keys arrive already wrapped in backticks.
std::expected<PlatformEntry, Error> entry_of(const json& obj, const std::string& where) {
    if (!obj.is_object())
        return refused(ErrorKind::other, "the platform entry " + where + " is not an object");
    PlatformEntry e;
    const std::string for_where = where.empty() ? "" : " for " + where;
    auto url = obj.find("url");
    if (url == obj.end() || !url->is_string())
        return refused(ErrorKind::other,
                       "the `url` field was not set on the updater response" + for_where);
    // An entry without its signature cannot pass the security check.
    auto sig = obj.find("signature");
    // A missing or non-string `signature` is a `signature` error, while a bad `url` is `other`.
    // Both are checked before anything is stored in e.
    if (sig == obj.end() || !sig->is_string())
        return refused(ErrorKind::signature,
                       "the `signature` field was not set on the updater response" + for_where);
    e.url = url->get<std::string>();
    e.signature = sig->get<std::string>();
    return e;
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view body) {
    if (!nesting_within(body, kMaxDepth))
        return std::unexpected("the release manifest nests deeper than " +
                               std::to_string(kMaxDepth) + " levels");
    // With no callback and exceptions disabled, invalid JSON gives a discarded value instead of
    // throwing.
    json doc = json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded()) return std::unexpected(std::string("the release manifest is not JSON"));
    if (!doc.is_object())
        return std::unexpected(std::string("the release manifest is not a JSON object"));
    Manifest m;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string())
        return std::unexpected(
            std::string("the `version` field was not set on the updater response"));
    auto v = parse_published_version(version->get<std::string>());
    if (!v) return std::unexpected("invalid value for `version`: " + v.error());
    m.version = std::move(*v);
    auto notes = optional_text(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    m.notes = std::move(*notes);
    auto date = optional_text(doc, "pub_date");
    if (!date) return std::unexpected(date.error());
    // A date is parsed only when present as a string; a null `pub_date` leaves m.pub_date empty.
    if (*date) {
        auto d = parse_rfc3339(**date);
        if (!d) return std::unexpected("invalid value for `pub_date`: " + d.error());
        m.pub_date = *d;
    }
    m.document = std::move(doc);
    return m;
}

std::expected<PlatformEntry, Error> platform_entry(const Manifest& m,
                                                   const std::vector<std::string>& keys) {
    auto platforms = m.document.find("platforms");
    // The same entry_of check then applies to the top-level `url` and `signature`.
    if (platforms == m.document.end() || platforms->is_null()) return entry_of(m.document, "");
    if (!platforms->is_object())
        return refused(ErrorKind::other, "invalid type for `platforms`: expected an object");
    // Keys are tried in the given order. The first key present decides the result even when its
    // entry is invalid; later keys are not tried.
    for (const auto& key : keys) {
        if (auto it = platforms->find(key); it != platforms->end())
            return entry_of(*it, "`" + key + "`");
    }
    std::string tried = "[";
    // For keys {"a", "b"} the text becomes ["a", "b"].
    for (std::size_t i = 0; i < keys.size(); ++i) tried += (i ? ", \"" : "\"") + keys[i] + "\"";
    tried += "]";
    return refused(ErrorKind::other, "None of the fallback platforms " + tried +
                                         " were found in the response `platforms` object");
}

}  // namespace sorvane_host::update
