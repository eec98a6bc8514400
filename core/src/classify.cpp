/*
 * Decides how risky a path is to remove. A ClassifyCtx is built from the catalog rules' locations,
 * expanded through Env, and from the protected folders in the settings. resolved() can then
 * replace every path by its real path. classify applies a fixed order of checks to a path. The
 * table of protected file extensions is matched case-insensitively by name.
 */
#include "sorvane_core/classify.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <variant>

#include "file_system.hpp"
#include "folder_index.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::classify {
namespace {

// The catalog paths a rule names as places: every entry of a "paths" rule, the one folder of a
// "children_of" or "old_files" rule; the search kinds name none.
template <typename Fn>
void for_each_location(const catalog::Rule& rule, Fn&& fn) {
    if (const auto* k = std::get_if<catalog::Paths>(&rule.kind)) {
        for (const std::string& p : k->paths) fn(p);
    } else if (const auto* c = std::get_if<catalog::ChildrenOf>(&rule.kind)) {
        fn(c->path);
    } else if (const auto* o = std::get_if<catalog::OldFiles>(&rule.kind)) {
        fn(o->path);
    }
}

// A linear check of each listed folder through paths::is_under.
bool under_any(const std::filesystem::path& p, const std::vector<std::filesystem::path>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::filesystem::path& f) { return paths::is_under(p, f); });
}

// Bounds the ASCII lower-casing buffer; it must be at least as long as the longest table entry, or
// that entry could never match.
constexpr std::size_t kLongestExt = 9;  // "fcpbundle"

bool in_table(std::string_view ext) {
    return std::find(kProtectedExts.begin(), kProtectedExts.end(), ext) != kProtectedExts.end();
}

}  // namespace

// The entries are lower-case, because the lookups compare them against a lower-cased extension.
const std::array<std::string_view, 52> kProtectedExts = {
    // camera raw
    "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng", "raf", "orf", "rw2", "pef",
    "3fr", "iiq", "raw",
    // video
    "mov", "mp4", "m4v", "mxf", "braw", "r3d", "avi", "mkv", "mts", "m2ts", "mpg", "mpeg", "insv",
    // audio
    "wav", "aif", "aiff", "flac", "caf",
    // creative projects and libraries
    "prproj", "drp", "aep", "aepx", "psd", "psb", "ai", "indd", "lrcat", "fcpbundle", "fcpxml",
    "logicx", "band", "als", "cpr", "ptx", "xcf", "blend"};

// A path for which no last normal component is found is never protected by extension.
bool is_protected_ext(const std::filesystem::path& p) {
    const auto name = detail::last_normal_component(p.native());
    return name && is_protected_name(*name);
}

// A name without an extension is not protected.
bool is_protected_name(std::string_view name) {
    const auto found = detail::extension(name);
    if (!found) return false;
    const std::string_view ext = *found;
    bool ascii = std::all_of(ext.begin(), ext.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // ASCII lower-cases to ASCII of the same length: no allocation on the common path.
        if (ext.size() > kLongestExt) return false;
        std::array<char, kLongestExt> buf{};
        // Only A–Z are changed, so "CR2" becomes "cr2" and is found in the table.
        std::transform(ext.begin(), ext.end(), buf.begin(), [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return in_table(std::string_view(buf.data(), ext.size()));
    }
    // Other scripts may lower-case into ASCII (the Kelvin sign becomes "k").
    if (!text::is_valid_utf8(ext)) return false;
    return in_table(text::lower(ext));
}

ClassifyCtx ClassifyCtx::make(const Env& env, const settings::Settings& settings) {
    return with_catalog(env, settings, catalog::builtin());
}

// A regenerable rule adds its locations to the regenerable list; any other class, irreplaceable
// included, adds them to the recoverable list.
ClassifyCtx ClassifyCtx::with_catalog(const Env& env, const settings::Settings& settings,
                                      const catalog::Catalog& cat) {
    ClassifyCtx ctx;
    for (const catalog::Rule& rule : cat.rules) {
        auto& list = rule.cls == RiskClass::regenerable ? ctx.regenerable_locations
                                                        : ctx.recoverable_locations;
        for_each_location(rule, [&](const std::string& text) { list.push_back(env.expand(text)); });
    }
    ctx.protected_folders = settings.protected_dirs;
    // The index is built from this list, so whenever protected_folders changes, the index must be
    // rebuilt with it.
    ctx.protected_index = std::make_shared<const detail::FolderIndex>(ctx.protected_folders);
    return ctx;
}

// Each path goes through real_if_absolute, and the index is built again from the resolved list so
// that it matches the folders the context holds.
ClassifyCtx ClassifyCtx::resolved() const {
    auto real = [](std::vector<std::filesystem::path> list) {
        for (std::filesystem::path& p : list) p = detail::real_if_absolute(p);
        return list;
    };
    ClassifyCtx out{real(regenerable_locations), real(recoverable_locations),
                    real(protected_folders), nullptr};
    out.protected_index = std::make_shared<const detail::FolderIndex>(out.protected_folders);
    return out;
}

// The checks run in this order: protected folder, regenerable location, protected extension,
// recoverable location, and otherwise irreplaceable. A .mov under a regenerable location is thus
// regenerable, under a recoverable one irreplaceable. A context without an index skips the first
// check.
RiskClass ClassifyCtx::classify(const std::filesystem::path& p) const {
    if (protected_index && protected_index->holds(p)) return RiskClass::irreplaceable;
    if (under_any(p, regenerable_locations)) return RiskClass::regenerable;
    if (is_protected_ext(p)) return RiskClass::irreplaceable;
    if (under_any(p, recoverable_locations)) return RiskClass::recoverable;
    return RiskClass::irreplaceable;
}

}  // namespace sorvane_core::classify
