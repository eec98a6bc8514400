#include "sorvane_core/cleanup.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <system_error>
#include <utility>

#include "cleanup_steps.hpp"
#include "folder_index.hpp"
#include "mounts.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::cleanup {
namespace fs = std::filesystem;

namespace {

// The canonical path when it can be made, else the path as given.
fs::path canonical_or_given(const fs::path& p) {
    auto c = paths::real_path(p);
    return c ? *c : p;
}

// The real path of `p` as far as it exists: the deepest existing folder on its way by its real
// path, joined with the rest as given (a data folder that a cleanup is about to create is then
// named as it will be, also under a linked home).
fs::path real_as_far_as_it_exists(const fs::path& p) {
    fs::path at = p;
    std::vector<fs::path> rest;
    for (;;) {
        if (auto r = paths::real_path(at)) {
            fs::path out = std::move(*r);
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) out /= *it;
            return out;
        }
        const fs::path parent = at.parent_path();
        if (parent == at || parent.empty()) return p;
        if (!at.filename().empty()) rest.push_back(at.filename());
        at = parent;
    }
}

// How many links one look-up follows before the system gives up on it (Linux's MAXSYMLINKS; 32
// on macOS, which this bound covers).
constexpr int kMaxLinks = 40;

// Every folder entry the system passes when it looks `p` up: each name under the real path of
// the folder that holds it, and for a name that is a link, the entries its target passes in
// turn, as far as the system would follow. Past a name that does not exist, the rest is taken
// as written. Moving any of these entries takes what lies at `p` along, or takes `p` away from
// it; the last entry of a path that exists is its real path.
std::vector<fs::path> entries_on_the_way(const fs::path& p) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    if (ec || paths::has_nul(absolute.native())) return {};
    std::deque<fs::path> names(absolute.begin(), absolute.end());
    std::vector<fs::path> out;
    fs::path at;  // the real path of the folder reached so far
    int links = 0;
    bool exists = true;
    while (!names.empty()) {
        const fs::path name = std::move(names.front());
        names.pop_front();
        if (name.has_root_directory()) {
            at = name.root_directory();
        } else if (name == "..") {
            at = at.parent_path();
        } else if (!name.empty() && name != ".") {
            fs::path entry = at / name;
            out.push_back(entry);
            struct stat st {};
            exists = exists && ::lstat(entry.c_str(), &st) == 0;
            if (exists && S_ISLNK(st.st_mode) && links < kMaxLinks) {
                // (Some file systems report no size for a link: room for the longest target.)
                std::string target(
                    std::max<std::size_t>(static_cast<std::size_t>(st.st_size), PATH_MAX) + 1,
                    '\0');
                const ssize_t n = ::readlink(entry.c_str(), target.data(), target.size());
                if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
                    ++links;
                    target.resize(static_cast<std::size_t>(n));
                    const fs::path to(target);
                    names.insert(names.begin(), to.begin(), to.end());
                    continue;
                }
            }
            at = std::move(entry);
        }
    }
    return out;
}

std::size_t component_count(const fs::path& p) {
    std::size_t n = 0;
    for (const fs::path& c : p) {
        if (!c.empty() && c != ".") ++n;
    }
    return n;
}

std::unexpected<std::string> refuse(std::string text) {
    return std::unexpected(std::move(text));
}

// The places every finding is checked against, each resolved by the system once per plan
// rather than once per finding, and the long lists indexed so that a finding costs the same
// whether the user protects ten folders or ten thousand.
struct Places {
    std::expected<fs::path, std::string> home;
    fs::path data;
    fs::path quarantine;
    // Every folder entry on the way to the quarantine as written in the data folder, links
    // followed, with the data folder's and the quarantine's real paths: a finding that holds
    // any of them would take the data folder or its way there into the quarantine.
    detail::FolderIndex way_to_quarantine;
    // The protected folders in the form compared (and named in the refusal), in settings order.
    std::vector<fs::path> protected_dirs;
    detail::FolderIndex protected_index;
    // The irreplaceable findings of the report: canonical path and label, in report order.
    std::vector<std::string> irreplaceable_labels;
    detail::FolderIndex irreplaceable_index;
    // Mount points below the home folder: the only ones a finding can hold.
    std::vector<fs::path> mounts;
};

Places resolve_places(const Env& env, const settings::Settings& settings,
                      const std::vector<FoundItem>& all) {
    Places out;
    out.home = paths::real_path_text(env.home_dir);
    out.data = real_as_far_as_it_exists(env.data_dir);
    out.quarantine = real_as_far_as_it_exists(env.data_dir / "Quarantine");
    std::vector<fs::path> way = entries_on_the_way(env.data_dir / "Quarantine");
    way.push_back(out.data);
    way.push_back(out.quarantine);
    out.way_to_quarantine = detail::FolderIndex(way);
    out.protected_dirs.reserve(settings.protected_dirs.size());
    for (const fs::path& dir : settings.protected_dirs) {
        out.protected_dirs.push_back(detail::real_if_absolute(dir));
    }
    out.protected_index = detail::FolderIndex(out.protected_dirs);
    std::vector<fs::path> irreplaceable;
    for (const FoundItem& other : all) {
        if (other.cls == RiskClass::irreplaceable) {
            irreplaceable.push_back(canonical_or_given(other.path));
            out.irreplaceable_labels.push_back(other.label);
        }
    }
    out.irreplaceable_index = detail::FolderIndex(irreplaceable);
    if (out.home) {
        for (fs::path& m : detail::mount_points()) {
            if (paths::is_under(m, *out.home) && !paths::is_under(*out.home, m))
                out.mounts.push_back(std::move(m));
        }
    }
    return out;
}

// Success gives the finding's canonical path, where the executor acts.
std::expected<fs::path, std::string> check(const Places& places, const FoundItem& item,
                                           const fs::path& pgrep) {
    // 1. Irreplaceable findings are never cleaned, whatever else holds.
    if (item.cls == RiskClass::irreplaceable) {
        return refuse("Insubstituível: só pode ser arquivado, nunca apagado");
    }
    // 2-3. The path itself, links not followed.
    struct stat st {};
    if (paths::has_nul(item.path.native()) || ::lstat(item.path.c_str(), &st) != 0) {
        return refuse("o item não existe mais");
    }
    if (S_ISLNK(st.st_mode)) return refuse("é um link simbólico");
    // The quarantine index records the path as JSON text, which cannot hold these bytes.
    if (!paths::is_utf8(item.path)) return refuse(kNotUtf8);
    // 4-5. Where it really lies, and where home really is.
    auto real = paths::real_path_text(item.path);
    if (!real) return refuse("caminho inválido: " + real.error());
    const auto& home = places.home;
    if (!home) return refuse("home inválida: " + home.error());
    // 6-7. Inside home, and not home itself nor anything directly in it.
    if (!paths::is_under(*real, *home)) return refuse("fora da sua pasta pessoal");
    if (component_count(*real) < component_count(*home) + 2) {
        return refuse("pasta importante da sua home; nada de limpar no nível raiz");
    }
    // 8. The data folder holds the quarantine and the settings file. A finding around it, or
    // around a link on the way to it, would take it (or the way to it) along: the quarantine
    // would then be moved into itself, or the next start would find an empty one.
    if (paths::is_under(*real, places.data) || paths::is_under(*real, places.quarantine)) {
        return refuse("é a própria quarentena do Sorvane");
    }
    if (places.way_to_quarantine.first_below(*real)) {
        return refuse("contém a quarentena do Sorvane");
    }
    // 9. Protected folders, inside or around the finding; the first in settings order is named.
    if (const auto at = places.protected_index.first_overlap(*real)) {
        return refuse("conflita com a pasta protegida " +
                      text::of_path(places.protected_dirs[*at]));
    }
    // 10. Irreplaceable findings of the report that lie inside (or are) this one.
    if (const auto at = places.irreplaceable_index.first_below(*real)) {
        return refuse("contém um item Insubstituível: " + places.irreplaceable_labels[*at]);
    }
    // A mount point inside (or at) the finding: moving it would take another file system into
    // the quarantine, whose purge must never delete it.
    for (const fs::path& m : places.mounts) {
        if (paths::is_under(m, *real))
            return refuse("contém outro volume montado em " + text::of_path(m));
    }
    // 11. Applications that must be closed first.
    for (const std::string& name : item.requires_closed) {
        if (procs::is_running(name, pgrep)) return refuse("feche o " + name + " antes de limpar");
    }
    return std::move(*real);
}

}  // namespace

std::expected<void, std::string> validate(const Env& env, const settings::Settings& settings,
                                          const FoundItem& item, const std::vector<FoundItem>& all,
                                          const fs::path& pgrep) {
    auto r = check(resolve_places(env, settings, all), item, pgrep);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

CleanupPlan plan(const Env& env, const settings::Settings& settings, std::vector<FoundItem> chosen,
                 const std::vector<FoundItem>& all, const fs::path& pgrep) {
    const Places places = resolve_places(env, settings, all);
    CleanupPlan out;
    out.ok.reserve(chosen.size());
    out.places.reserve(chosen.size());
    for (FoundItem& item : chosen) {
        if (auto v = check(places, item, pgrep); v) {
            out.total_bytes += item.size_bytes;
            out.ok.push_back(std::move(item));
            out.places.push_back(std::move(*v));
        } else {
            out.blocked.push_back(Blocked{std::move(item), std::move(v.error())});
        }
    }
    return out;
}

namespace {

CleanupResult execute_at(const std::vector<FoundItem>& accepted,
                         const std::vector<fs::path>& places, const quarantine::Store& store,
                         std::uint32_t days) {
    CleanupResult out;
    auto results = store.add_all(accepted, days, places);
    out.moved.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i]) {
            out.bytes_moved += results[i]->size_bytes;
            out.moved.push_back(std::move(*results[i]));
        } else {
            out.failed.emplace_back(accepted[i].path, results[i].error().text());
        }
    }
    return out;
}

}  // namespace

CleanupResult execute(const CleanupPlan& plan, const quarantine::Store& store, std::uint32_t days) {
    return execute_at(plan.ok, plan.places, store, days);
}

CleanupResult execute(const std::vector<FoundItem>& accepted, const quarantine::Store& store,
                      std::uint32_t days) {
    return execute_at(accepted, {}, store, days);
}

std::expected<Json, std::string> to_json(const Blocked& b) {
    Json o = Json::object();
    o["item"] = sorvane_core::to_json(b.item);
    o["reason"] = b.reason;
    return o;
}

std::expected<Json, std::string> to_json(const CleanupPlan& p) {
    Json ok = Json::array();
    for (const FoundItem& item : p.ok) ok.push_back(sorvane_core::to_json(item));
    Json blocked = Json::array();
    for (const Blocked& b : p.blocked) {
        auto j = to_json(b);
        if (!j) return std::unexpected(j.error());
        blocked.push_back(std::move(*j));
    }
    Json o = Json::object();
    o["ok"] = std::move(ok);
    o["blocked"] = std::move(blocked);
    o["total_bytes"] = p.total_bytes;
    return o;
}

std::expected<Json, std::string> to_json(const CleanupResult& r) {
    auto moved = quarantine::to_json(r.moved);
    if (!moved) return std::unexpected(moved.error());
    Json failed = Json::array();
    for (const auto& [path, reason] : r.failed) {
        failed.push_back(Json::array({path_text_json(path), reason}));
    }
    Json o = Json::object();
    o["moved"] = std::move(*moved);
    o["failed"] = std::move(failed);
    o["bytes_moved"] = r.bytes_moved;
    return o;
}

std::expected<std::string, std::string> to_json_text(const CleanupResult& r) {
    Json failed = Json::array();
    for (const auto& [path, reason] : r.failed) {
        failed.push_back(Json::array({path_text_json(path), reason}));
    }
    std::string failed_text;
    try {
        failed_text = failed.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return std::unexpected(std::string(kInvalidUtf8Path));
    }
    // Keys in the order to_json gives them.
    std::string out = "{\"moved\":";
    if (auto moved = quarantine::append_json_text(out, r.moved); !moved)
        return std::unexpected(moved.error());
    out += ",\"failed\":";
    out += failed_text;
    out += ",\"bytes_moved\":";
    out += std::to_string(r.bytes_moved);
    out += '}';
    return out;
}

}  // namespace sorvane_core::cleanup
