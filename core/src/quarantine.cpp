#include "sorvane_core/quarantine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <utility>

#include "file_system.hpp"
#include "sorvane_core/atomic_file.hpp"
#include "sorvane_core/disk.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::quarantine {
namespace fs = std::filesystem;

namespace {

constexpr const char* kIndex = "index.json";
constexpr const char* kLock = "index.lock";

// ---- small POSIX helpers ------------------------------------------------------------------

using detail::Fd;

std::expected<void, IoError> check_nul(const fs::path& p) {
    if (paths::has_nul(p.native())) return std::unexpected(IoError::other(paths::kNulByte));
    return {};
}

bool exists_nofollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The path's components (views into it) without a leading ".": "/" first for an absolute path
// (however many separators it starts with), then the names between separators; the empty names
// of repeated or trailing separators and "." are left out.
std::vector<std::string_view> components(const fs::path& p) {
    auto parts = paths::components(p.native());
    if (!parts.empty() && parts.front() == ".") parts.erase(parts.begin());
    return parts;
}

// The path without repeated or trailing separators and "." components.
fs::path tidy(const fs::path& p) {
    auto parts = components(p);
    std::string out;
    for (const std::string_view c : parts) {
        if (c == "/") {
            out = "/";
            continue;
        }
        if (!out.empty() && out.back() != '/') out += '/';
        out += c;
    }
    return fs::path(out);
}

std::int64_t unix_nanos() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ns < 0 ? 0 : ns;
}

std::expected<void, IoError> make_dirs(const fs::path& p) {
    if (auto c = check_nul(p); !c) return c;
    std::error_code ec;
    fs::create_directories(p, ec);  // 0777 before the umask; an existing folder is fine
    if (ec) return std::unexpected(IoError::sys(ec.value()));
    return {};
}

void remove_if_empty(const fs::path& dir) {
    if (!paths::has_nul(dir.native()))
        ::rmdir(dir.c_str());  // fails (and is ignored) unless the folder is empty
}

// Removes one name inside an open folder and, for a folder, everything below it, never
// following symbolic links (a link is removed itself). Returns 0 or the first errno.
int remove_at(int dirfd, const char* name) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name, 0) == 0 ? 0 : errno;

    auto dir = detail::Folder::open_in(dirfd, name, detail::Links::refuse);
    if (!dir) return dir.error().code;
    std::vector<std::string> names;
    while (const auto* de = dir->next()) names.emplace_back(de->d_name);
    if (dir->error() != 0) return dir->error();
    for (const std::string& n : names) {
        int e = remove_at(dir->fd(), n.c_str());
        if (e != 0 && e != ENOENT) return e;  // vanished meanwhile: already gone
    }
    dir->close();
    return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Removes a path and everything in it without following links. 0, ENOENT when it was not
// there, or the first other errno.
int remove_tree(const fs::path& p) {
    if (paths::has_nul(p.native())) return EINVAL;
    fs::path t = tidy(p);
    fs::path parent = t.parent_path();
    std::string name = t.filename().native();
    Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return errno;
    return remove_at(dir.get(), name.c_str());
}

// The exclusive advisory lock of one quarantine folder, held while an operation reads,
// changes and writes the index. Released when the object dies (or the process ends).
class IndexLock {
  public:
    static std::expected<IndexLock, IoError> acquire(const fs::path& root) {
        if (auto c = check_nul(root); !c) return std::unexpected(c.error());
        fs::path lock_path = root / kLock;
        for (;;) {
            Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
            if (!fd.ok()) return std::unexpected(IoError::sys(errno));
            int rc;
            do {
                rc = ::flock(fd.get(), LOCK_EX);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) return std::unexpected(IoError::sys(errno));
            // If the file was removed or replaced while we waited, our lock guards nothing:
            // try again on the file that is there now.
            struct stat held {
            }, now{};
            if (::fstat(fd.get(), &held) == 0 && ::lstat(lock_path.c_str(), &now) == 0 &&
                held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
                return IndexLock(std::move(fd));
            }
        }
    }

  private:
    explicit IndexLock(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// ---- index reading ----------------------------------------------------------------------

// Builds the parsed document while noting any object key given twice and any nesting deeper
// than a sane index holds (such values are dropped, not built, and make the document unreadable).
struct DuplicateKeyWatch {
    static constexpr int kMaxDepth = 128;
    std::vector<std::set<std::string>> open_objects;
    bool duplicate = false;
    bool too_deep = false;

    bool operator()(int depth, nlohmann::json::parse_event_t ev, nlohmann::json& value) {
        using E = nlohmann::json::parse_event_t;
        if (depth > kMaxDepth) {
            too_deep = true;
            return false;
        }
        switch (ev) {
            case E::object_start:
                open_objects.emplace_back();
                break;
            case E::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case E::key:
                if (!open_objects.empty() && value.is_string() &&
                    !open_objects.back().insert(value.get<std::string>()).second) {
                    duplicate = true;
                }
                break;
            default:
                break;
        }
        return true;
    }
};

std::optional<Entry> entry_from_json(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    static constexpr const char* kKeys[] = {"id",         "original_path",  "stored_path",
                                            "label",      "rule_id",        "class",
                                            "size_bytes", "quarantined_at", "expires_at"};
    for (const char* k : kKeys) {
        if (!o.contains(k)) return std::nullopt;
    }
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
    auto as_i64 = [](const nlohmann::json& v) -> std::optional<std::int64_t> {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        if (v.is_number_integer()) return v.get<std::int64_t>();
        return std::nullopt;
    };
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

// ---- errors ------------------------------------------------------------------------------

std::string IoError::text() const {
    return os.code != 0 ? os.text() : message;
}

std::string QError::display() const {
    struct Visitor {
        std::string operator()(const Io& e) const { return "erro de disco: " + e.error.text(); }
        std::string operator()(const NotFound& e) const {
            return "item " + e.id + " não encontrado na quarentena";
        }
        std::string operator()(const CrossVolume& e) const {
            return "a quarentena fica em outro volume que " + text::of_path(e.path) +
                   "; não dá para mover sem copiar";
        }
        std::string operator()(const AlreadyExists& e) const {
            return "já existe algo em " + text::of_path(e.path) +
                   "; mova ou renomeie antes de restaurar";
        }
        std::string operator()(const Refused& e) const {
            return "operação recusada por segurança: " + e.reason;
        }
    };
    return std::visit(Visitor{}, v);
}

namespace {
QError io_err(IoError e) {
    return QError{QError::Io{std::move(e)}};
}
QError refused(std::string reason) {
    return QError{QError::Refused{std::move(reason)}};
}
}  // namespace

// ---- JSON --------------------------------------------------------------------------------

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

std::expected<std::string, std::string> index_text(const std::vector<Entry>& entries) {
    auto arr = to_json(entries);
    if (!arr) return std::unexpected(arr.error());
    // Paths were checked above; texts of records are UTF-8 already, so nothing is replaced.
    return arr->dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::vector<Entry>> parse_index(std::string_view bytes) {
    DuplicateKeyWatch watch;
    nlohmann::json doc = nlohmann::json::parse(
        bytes.begin(), bytes.end(),
        [&watch](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
            return watch(depth, ev, v);
        },
        /*allow_exceptions=*/false);
    if (doc.is_discarded() || watch.duplicate || watch.too_deep || !doc.is_array()) {
        return std::nullopt;
    }
    std::vector<Entry> out;
    out.reserve(doc.size());
    for (const auto& o : doc) {
        auto e = entry_from_json(o);
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
    }
    return out;
}

// ---- the store ---------------------------------------------------------------------------

namespace {

// An index that no longer reads is read as an empty quarantine, so the next write would replace
// the only record of where its entries' files lie. Keep it beside the index under a name of its
// own ("index.json.damaged-<nanoseconds>") before it is replaced; the entry folders stay as they
// are. The caller holds the lock.
std::expected<void, IoError> keep_damaged_index(const fs::path& root) {
    const fs::path index = root / kIndex;
    auto bytes = atomic_file::read(index);
    if (!bytes || bytes->empty() || parse_index(*bytes)) return {};
    const fs::path aside =
        root / (std::string(kIndex) + ".damaged-" + std::to_string(unix_nanos()));
    if (::rename(index.c_str(), aside.c_str()) != 0) return std::unexpected(IoError::sys(errno));
    return {};
}

// Writes the index; the caller holds the lock (or is the public save, which takes it).
std::expected<void, IoError> write_index(const fs::path& root, const std::vector<Entry>& entries) {
    auto body = index_text(entries);
    if (!body) return std::unexpected(IoError::other(body.error()));
    if (auto c = check_nul(root); !c) return c;
    if (auto k = keep_damaged_index(root); !k) return k;
    // A link planted at the temporary name cannot redirect the write.
    if (auto r = atomic_file::replace(root, kIndex, *body, atomic_file::TempLink::refuse); !r) {
        return std::unexpected(IoError{r.error(), {}});
    }
    return {};
}

}  // namespace

std::expected<Store, IoError> Store::open(const fs::path& data_dir) {
    Store s;
    s.root = data_dir / "Quarantine";
    if (auto d = make_dirs(s.root); !d) return std::unexpected(d.error());
    return s;
}

std::vector<Entry> Store::list() const {
    auto bytes = atomic_file::read(root / kIndex);
    if (!bytes) return {};
    auto entries = parse_index(*bytes);
    return entries ? std::move(*entries) : std::vector<Entry>{};
}

std::expected<void, IoError> Store::save(const std::vector<Entry>& entries) const {
    // Check the content first so that a path that cannot be written touches nothing.
    if (auto body = index_text(entries); !body)
        return std::unexpected(IoError::other(body.error()));
    auto lock = IndexLock::acquire(root);
    if (!lock) return std::unexpected(lock.error());
    return write_index(root, entries);
}

std::expected<void, QError> Store::assert_inside(const fs::path& p) const {
    auto outside = [&p] {
        return std::unexpected(refused(text::of_path(p) + " fora da quarentena"));
    };
    if (!paths::is_under(p, root) || paths::is_under(root, p)) return outside();
    for (const std::string_view c : components(p)) {
        if (c == "..") return outside();
    }
    // Lexically inside. Now make sure no linked folder on the way leads elsewhere: the
    // canonical parent, joined with the final name, must lie strictly inside the canonical root.
    auto real_root = paths::real_path(root);
    if (!real_root) return {};  // no quarantine folder: nothing there to act on
    fs::path t = tidy(p);
    auto real_parent = paths::real_path(t.parent_path());
    if (!real_parent) {
        const int err = real_parent.error().code;
        if (err == ENOENT || err == ENOTDIR) return {};  // nothing there to act on
        return outside();
    }
    fs::path real = *real_parent / t.filename();
    if (!paths::is_under(real, *real_root) || paths::is_under(*real_root, real)) return outside();
    return {};
}

std::expected<Entry, QError> Store::add(const FoundItem& item, std::uint32_t days) const {
    if (item.cls == RiskClass::irreplaceable)
        return std::unexpected(refused("item Insubstituível"));

    std::string id =
        disk::short_hash(text::of_path(item.path) + "|" + std::to_string(unix_nanos()));
    fs::path entry_dir = root / id;
    if (auto d = make_dirs(entry_dir); !d) return std::unexpected(io_err(d.error()));

    // The last component when it is a plain name: none for "", a root, "." or a path ending in
    // "..".
    const auto name = detail::last_normal_component(item.path.native());
    if (!name) {
        remove_if_empty(entry_dir);
        return std::unexpected(refused("caminho sem nome"));
    }
    auto lock = IndexLock::acquire(root);
    if (!lock) {
        remove_if_empty(entry_dir);
        return std::unexpected(io_err(lock.error()));
    }

    fs::path stored = entry_dir / *name;
    if (paths::has_nul(item.path.native())) {
        remove_if_empty(entry_dir);
        return std::unexpected(io_err(IoError::other(paths::kNulByte)));
    }
    if (exists_nofollow(stored)) {
        // Only possible when two adds of one path share a nanosecond: never overwrite.
        return std::unexpected(io_err(IoError::sys(EEXIST)));
    }
    // A rename only: across volumes it fails with EXDEV and nothing is ever copied.
    if (::rename(item.path.c_str(), stored.c_str()) != 0) {
        int e = errno;
        remove_if_empty(entry_dir);
        if (e == EXDEV) return std::unexpected(QError{QError::CrossVolume{item.path}});
        return std::unexpected(io_err(IoError::sys(e)));
    }
    if (after_move) after_move(stored);

    Entry entry;
    entry.id = id;
    entry.original_path = item.path;
    entry.stored_path = stored;
    entry.label = item.label;
    entry.rule_id = item.rule_id;
    entry.cls = item.cls;
    entry.size_bytes = item.size_bytes;
    entry.quarantined_at = static_cast<std::int64_t>(disk::now_secs());
    entry.expires_at = entry.quarantined_at + static_cast<std::int64_t>(days) * 86400;

    std::vector<Entry> entries = list();
    entries.push_back(entry);
    if (auto w = write_index(root, entries); !w) {
        // No entry records the item: put it back where it was, unless something new took its
        // place meanwhile, and say where it lies when it cannot go back.
        if (!exists_nofollow(item.path) && ::rename(stored.c_str(), item.path.c_str()) == 0) {
            remove_if_empty(entry_dir);
            return std::unexpected(io_err(w.error()));
        }
        return std::unexpected(io_err(
            IoError::other(w.error().text() + "; o item ficou em " + text::of_path(stored))));
    }
    return entry;
}

std::expected<fs::path, QError> Store::restore(std::string_view id) const {
    auto lock = IndexLock::acquire(root);
    if (!lock) return std::unexpected(io_err(lock.error()));

    std::vector<Entry> entries = list();
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries.end()) return std::unexpected(QError{QError::NotFound{std::string(id)}});
    const Entry entry = *it;

    if (auto in = assert_inside(entry.stored_path); !in) return std::unexpected(in.error());
    if (paths::has_nul(entry.original_path.native()) ||
        paths::has_nul(entry.stored_path.native())) {
        return std::unexpected(io_err(IoError::other(paths::kNulByte)));
    }
    if (exists_nofollow(entry.original_path)) {
        return std::unexpected(QError{QError::AlreadyExists{entry.original_path}});
    }
    if (fs::path parent = entry.original_path.parent_path(); !parent.empty()) {
        if (auto d = make_dirs(parent); !d) return std::unexpected(io_err(d.error()));
    }
    if (::rename(entry.stored_path.c_str(), entry.original_path.c_str()) != 0) {
        return std::unexpected(io_err(IoError::sys(errno)));
    }
    // The entry folder goes only when it is empty and really lies inside the quarantine.
    fs::path entry_dir = root / entry.id;
    if (assert_inside(entry_dir)) remove_if_empty(entry_dir);

    entries.erase(it);
    if (auto w = write_index(root, entries); !w) return std::unexpected(io_err(w.error()));
    return entry.original_path;
}

std::expected<std::uint64_t, QError> Store::purge(
    const std::function<bool(const Entry&)>& is_chosen) const {
    auto lock = IndexLock::acquire(root);
    if (!lock) return std::unexpected(io_err(lock.error()));

    std::vector<Entry> chosen;
    std::vector<Entry> kept;
    for (Entry& e : list()) (is_chosen(e) ? chosen : kept).push_back(std::move(e));

    // Every chosen folder is checked before anything is removed, so an edited index that leads
    // outside the quarantine stops the purge with nothing deleted and the index untouched.
    for (const Entry& e : chosen) {
        if (auto in = assert_inside(root / e.id); !in) return std::unexpected(in.error());
    }

    std::uint64_t freed = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        int err = remove_tree(root / chosen[i].id);
        if (err == 0) {
            freed += chosen[i].size_bytes;
        } else if (err != ENOENT) {
            kept.insert(kept.end(), chosen.begin() + static_cast<std::ptrdiff_t>(i), chosen.end());
            if (auto w = write_index(root, kept); !w) return std::unexpected(io_err(w.error()));
            return std::unexpected(io_err(IoError::sys(err)));
        }
    }
    if (auto w = write_index(root, kept); !w) return std::unexpected(io_err(w.error()));
    return freed;
}

std::expected<std::uint64_t, QError> Store::purge_expired(std::int64_t now) const {
    return purge([now](const Entry& e) { return e.expires_at <= now; });
}

std::expected<std::uint64_t, QError> Store::purge_all() const {
    return purge([](const Entry&) { return true; });
}

std::expected<std::uint64_t, QError> Store::purge_ids(const std::vector<std::string>& ids) const {
    return purge(
        [&ids](const Entry& e) { return std::find(ids.begin(), ids.end(), e.id) != ids.end(); });
}

}  // namespace sorvane_core::quarantine
