// The rule catalog: what a scan looks for, as data. The document "catalog/macos.json" is built
// into the library; this module reads it into `Catalog` records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvane_core/types.hpp"

namespace sorvane_core::catalog {

// The five search kinds. Path fields (`paths`, `path`, `roots`) hold catalog notation ("~/...",
// "%APPDATA%", ...) and become paths only through Env::expand.

// Fixed locations, each one finding when it exists.
struct Paths {
    std::vector<std::string> paths;
    bool operator==(const Paths&) const = default;
};

// Every entry directly inside `path` whose name starts with none of `skip_prefixes` and whose
// size is at least `min_bytes`.
struct ChildrenOf {
    std::string path;
    std::uint64_t min_bytes = 0;
    std::vector<std::string> skip_prefixes;
    bool operator==(const ChildrenOf&) const = default;
};

// Subfolders named one of `subdirs` inside folders ending in "." + `bundle_ext`, found under
// `roots` down to `max_depth`.
struct BundleSubdirs {
    std::vector<std::string> roots;
    std::string bundle_ext;
    std::vector<std::string> subdirs;
    std::size_t max_depth = 0;
    bool operator==(const BundleSubdirs&) const = default;
};

// Folders whose name ends in `suffix` (ignoring case) but in none of `exclude_suffix`, under
// `roots` down to `max_depth`.
struct NamedDirs {
    std::vector<std::string> roots;
    std::string suffix;
    std::vector<std::string> exclude_suffix;
    std::size_t max_depth = 0;
    bool operator==(const NamedDirs&) const = default;
};

// The `max_items` largest regular files under `path` (down to `max_depth`) of at least
// `min_bytes`, untouched for at least `min_age_days` days.
struct OldFiles {
    std::string path;
    std::uint64_t min_bytes = 0;
    std::uint64_t min_age_days = 0;
    std::size_t max_items = 0;
    std::size_t max_depth = 0;
    bool operator==(const OldFiles&) const = default;
};

// Variant order is the order of the kind names: "paths", "children_of", "bundle_subdirs",
// "named_dirs", "old_files".
using Kind = std::variant<Paths, ChildrenOf, BundleSubdirs, NamedDirs, OldFiles>;

// The JSON tag of a kind ("paths", "children_of", ...).
const char* kind_name(const Kind& k);

struct Rule {
    std::string id;
    std::string app;
    std::string label;
    std::string description;
    RiskClass cls = RiskClass::regenerable;  // JSON key "class"
    std::vector<std::string> processes;      // optional in the document, empty by default
    Kind kind;

    bool operator==(const Rule&) const = default;
};

struct Catalog {
    std::vector<Rule> rules;  // document order
    bool operator==(const Catalog&) const = default;
};

// Start of the fatal message of a catalog that does not read; the reader's description of the
// fault follows it ("catalog/macos.json inválido: missing field `kind` at line 3 column 5").
inline constexpr std::string_view kInvalidPrefix = "catalog/macos.json inválido: ";

// The fatal failure of the built-in catalog. It is a defect of the build, so it is thrown and
// caught at the task boundary; what() is the full message starting with kInvalidPrefix.
class CatalogError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The embedded text of "catalog/macos.json", exactly as built in.
std::string_view embedded_text();

// Strict reader: the catalog, or the full fatal message (kInvalidPrefix + description with
// line and column). Pure; never throws; safe on any bytes.
std::expected<Catalog, std::string> parse(std::string_view text);

// The built-in catalog, read once per process (thread-safe). Throws CatalogError when the
// embedded text does not read; the next call then tries again and throws again.
const Catalog& builtin();

}  // namespace sorvane_core::catalog
