#include "sorvane_core/quarantine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include <tbb/parallel_for.h>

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
constexpr const char* kRecords = ".records";
constexpr const char* kRemoving = ".removing";
constexpr const char* kRecordSuffix = ".json";
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;
// Items of a cleanup whose records are flushed together before they move.
constexpr std::size_t kAddChunk = 64;

using detail::Fd;
using detail::Links;

// ---- small POSIX helpers ------------------------------------------------------------------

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

// The components of `p` below `base`, joined by "/", when `p` lies strictly below `base`
// (component-wise) and has no ".." component; none otherwise.
std::optional<std::string> relative_below(const fs::path& p, const fs::path& base) {
    if (paths::has_nul(p.native()) || base.empty() || !paths::is_under(p, base))
        return std::nullopt;
    const auto all = components(p);
    const std::size_t skip = components(base).size();
    if (all.size() <= skip) return std::nullopt;
    std::string out;
    for (std::size_t i = skip; i < all.size(); ++i) {
        if (all[i] == "..") return std::nullopt;
        if (!out.empty()) out += '/';
        out += all[i];
    }
    return out;
}

// The folder part and the last name of a relative path of plain names ("a/b/c": "a/b", "c").
std::pair<std::string_view, std::string_view> split_last(std::string_view rel) {
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) return {{}, rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// A single plain name: no separator, not "." or "..", no NUL byte.
bool is_plain_name(std::string_view s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
           !paths::has_nul(s);
}

// Names of the store's own files and folders, which no entry folder may take.
bool is_store_name(std::string_view s) {
    return s.starts_with('.') || s.starts_with("index.");
}

// Entries that have a record: those whose id is a plain name of the store's making.
bool has_record_name(std::string_view id) {
    return is_plain_name(id) && !is_store_name(id);
}

std::string record_name(std::string_view id) {
    return std::string(id) + kRecordSuffix;
}

std::int64_t unix_nanos() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ns < 0 ? 0 : ns;
}

std::expected<void, IoError> make_dirs(const fs::path& p) {
    if (paths::has_nul(p.native())) return std::unexpected(IoError::other(paths::kNulByte));
    std::error_code ec;
    fs::create_directories(p, ec);  // 0777 before the umask; an existing folder is fine
    if (ec) return std::unexpected(IoError::sys(ec.value()));
    return {};
}

bool exists_at(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens the folder `rel` below `dir` (see detail::open_folder_below); an empty `rel` is `dir`.
std::expected<Fd, OsError> folder_below(int dir, std::string_view rel, bool create = false) {
    return detail::open_folder_below(dir, rel, create);
}

// ---- removing trees -----------------------------------------------------------------------

// Removes folder trees inside the store without following links and with a bounded number of
// open folders: a folder deeper than kMaxOpen levels is first moved up into `spill` (a folder
// of the store on the same volume) under a fresh name and removed after the rest. Folders and
// files the process owns are made writable and searchable where that is what keeps them from
// going. Asks `stop` every few entries; a stopped removal leaves its rest in place.
class TreeRemover {
  public:
    static constexpr std::size_t kMaxOpen = 16;

    TreeRemover(int spill, std::stop_token stop) : spill_(spill), stop_(std::move(stop)) {}

    // Removes `name` inside `dir` and everything below it: 0, ENOENT when nothing was there,
    // ECANCELED when stopped, or the first other errno (the rest is left as it is).
    int remove(int dir, const std::string& name) {
        int first = remove_one(dir, name);
        while (first == 0 && !spilled_.empty()) {
            const std::string next = std::move(spilled_.back());
            spilled_.pop_back();
            const int err = remove_one(spill_, next);
            if (err != 0 && err != ENOENT) first = err;
        }
        return first;
    }

  private:
    struct Level {
        detail::Folder folder;
        std::string name;  // its name in the level above (or in the starting folder)
    };

    bool stopped() { return (++visited_ & 0xff) == 0 && stop_.stop_requested(); }

    // Makes the folder open as `fd` writable and searchable by its owner when this process
    // owns it. True when something was changed.
    static bool fix_open_folder(int fd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
        if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
        return ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
    }

    // The same for the folder `name` inside `dir`, which cannot be opened (never a link).
    static bool fix_folder_at(int dir, const char* name) {
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_mode & S_IRWXU) == S_IRWXU) {
            return false;
        }
        return ::fchmodat(dir, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0;
    }

    static std::expected<detail::Folder, int> open_fixing(int dir, const char* name) {
        auto f = detail::Folder::open_in(dir, name, Links::refuse);
        if (!f && (f.error().code == EACCES || f.error().code == EPERM) &&
            fix_folder_at(dir, name)) {
            f = detail::Folder::open_in(dir, name, Links::refuse);
        }
        if (!f) return std::unexpected(f.error().code);
        return std::move(*f);
    }

    // unlinkat that makes the folder writable once when it is refused for permission.
    static int unlink_fixing(int dir, const char* name, int flags) {
        if (::unlinkat(dir, name, flags) == 0) return 0;
        int err = errno;
        if ((err == EACCES || err == EPERM) && fix_open_folder(dir)) {
            if (::unlinkat(dir, name, flags) == 0) return 0;
            err = errno;
        }
        return err;
    }

    static bool is_folder(int dir, const detail::DirEntry* de) {
        if (de->d_type == DT_DIR) return true;
        if (de->d_type != DT_UNKNOWN) return false;
        struct stat st {};
        return ::fstatat(dir, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }

    int remove_one(int base, const std::string& name) {
        struct stat st {};
        if (::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!S_ISDIR(st.st_mode)) return unlink_fixing(base, name.c_str(), 0);

        std::vector<Level> stack;
        auto top = open_fixing(base, name.c_str());
        if (!top) return top.error();
        stack.push_back(Level{std::move(*top), name});
        int retries = 0;
        while (!stack.empty()) {
            if (stopped()) return ECANCELED;
            Level& level = stack.back();
            const int fd = level.folder.fd();
            if (const auto* de = level.folder.next()) {
                const std::string child = de->d_name;
                if (!is_folder(fd, de)) {
                    const int err = unlink_fixing(fd, child.c_str(), 0);
                    if (err != 0 && err != ENOENT) return err;
                    continue;
                }
                if (stack.size() >= kMaxOpen) {
                    // Too deep to hold another handle: move this branch up and take it later.
                    std::string spilled = "spill-" + std::to_string(unix_nanos()) + "-" +
                                          std::to_string(spill_count_++);
                    if (::renameat(fd, child.c_str(), spill_, spilled.c_str()) != 0) {
                        int err = errno;
                        if ((err == EACCES || err == EPERM) && fix_open_folder(fd) &&
                            ::renameat(fd, child.c_str(), spill_, spilled.c_str()) == 0) {
                            err = 0;
                        }
                        if (err != 0 && err != ENOENT) return err;
                        if (err == ENOENT) continue;
                    }
                    spilled_.push_back(std::move(spilled));
                    continue;
                }
                auto sub = open_fixing(fd, child.c_str());
                if (!sub) {
                    if (sub.error() == ENOENT) continue;
                    return sub.error();
                }
                stack.push_back(Level{std::move(*sub), child});
                continue;
            }
            if (level.folder.error() != 0) return level.folder.error();
            const std::string done = std::move(level.name);
            stack.pop_back();
            const int parent = stack.empty() ? base : stack.back().folder.fd();
            const int err = unlink_fixing(parent, done.c_str(), AT_REMOVEDIR);
            if (err == ENOTEMPTY || err == EEXIST) {
                // The listing missed a name (or one appeared meanwhile): list the folder again.
                if (++retries > 8) return err;
                auto again = open_fixing(parent, done.c_str());
                if (!again) return again.error();
                stack.push_back(Level{std::move(*again), done});
                continue;
            }
            if (err != 0 && err != ENOENT) return err;
        }
        return 0;
    }

    int spill_;
    std::stop_token stop_;
    std::vector<std::string> spilled_;
    std::uint64_t spill_count_ = 0;
    std::uint64_t visited_ = 0;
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

namespace {
// One JSON document as the store reads its files: no key repeated within an object, no
// nesting deeper than kMaxDepth, nothing after the value. Empty when unreadable.
std::optional<nlohmann::json> parse_document(std::string_view bytes) {
    DuplicateKeyWatch watch;
    nlohmann::json doc = nlohmann::json::parse(
        bytes.begin(), bytes.end(),
        [&watch](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
            return watch(depth, ev, v);
        },
        /*allow_exceptions=*/false);
    if (doc.is_discarded() || watch.duplicate || watch.too_deep) return std::nullopt;
    return doc;
}
}  // namespace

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

// ---- the store ---------------------------------------------------------------------------

struct Store::Cache {
    bool valid = false;
    dev_t dev{};
    ino_t ino{};
    off_t size{};
    timespec mtime{};
    timespec ctime{};
    std::vector<Entry> entries;
};

namespace {

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the cache holds the index file whose status is `st` (every write replaces the file,
// so a new write shows as a new file).
bool cached(const Store::Cache& c, const struct stat& st) {
    return c.valid && c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
           same_time(c.mtime, detail::mtime_spec(st)) && same_time(c.ctime, detail::ctime_spec(st));
}

void remember(Store::Cache& c, const struct stat& st, std::vector<Entry> entries) {
    c.valid = true;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtime = detail::mtime_spec(st);
    c.ctime = detail::ctime_spec(st);
    c.entries = std::move(entries);
}

QError outside_store(const fs::path& p) {
    return refused(text::of_path(p) + " fora da quarentena");
}

std::expected<Fd, IoError> open_root(const fs::path& root) {
    if (paths::has_nul(root.native())) return std::unexpected(IoError::other(paths::kNulByte));
    // The quarantine folder itself must not be a link: items would go wherever it points.
    Fd fd = detail::open_folder_at(AT_FDCWD, root.c_str(), Links::refuse);
    if (!fd.ok()) return std::unexpected(IoError::sys(errno));
    return fd;
}

// One operation's hold on the store: the quarantine folder (opened, never through a link), the
// writers' lock for the whole operation, and the index as it stands.
struct Session {
    Fd root;
    std::optional<detail::FileLock> lock;
    std::vector<Entry> entries;
    bool index_set_aside = false;
};

// Takes the lock and reads the index (from the cache while the file is unchanged). An index
// that cannot be read (damaged, empty, not a regular file, too large) would be taken for an
// empty quarantine and replaced by the next write: it is kept aside under a name of its own
// first, and the session starts from an empty list.
std::expected<Session, IoError> begin(const fs::path& root, Store::Cache& cache) {
    auto fd = open_root(root);
    if (!fd) return std::unexpected(fd.error());
    Session s;
    s.root = std::move(*fd);
    auto lock = detail::FileLock::acquire(s.root.get(), kLock);
    if (!lock) return std::unexpected(IoError{lock.error(), {}});
    s.lock.emplace(std::move(*lock));

    struct stat st {};
    if (::fstatat(s.root.get(), kIndex, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return std::unexpected(IoError::sys(errno));
        cache.valid = false;
        return s;
    }
    if (cached(cache, st)) {
        s.entries = cache.entries;
        return s;
    }
    auto bytes =
        atomic_file::read_at(s.root.get(), kIndex, kMaxIndexBytes, atomic_file::FinalLink::refuse);
    if (bytes) {
        if (auto entries = parse_index(*bytes)) {
            s.entries = *entries;
            remember(cache, st, std::move(*entries));
            return s;
        }
    } else if (bytes.error().code == ENOENT) {
        cache.valid = false;
        return s;
    }
    const std::string aside = std::string(kIndex) + ".damaged-" + std::to_string(unix_nanos());
    if (::renameat(s.root.get(), kIndex, s.root.get(), aside.c_str()) != 0)
        return std::unexpected(IoError::sys(errno));
    cache.valid = false;
    s.index_set_aside = true;
    return s;
}

std::expected<void, IoError> write_index(Session& s, Store::Cache& cache,
                                         const std::vector<Entry>& entries) {
    auto body = index_text(entries);
    if (!body) return std::unexpected(IoError::other(body.error()));
    if (auto r = atomic_file::replace_at(s.root.get(), kIndex, *body); !r)
        return std::unexpected(IoError{r.error(), {}});
    struct stat st {};
    if (::fstatat(s.root.get(), kIndex, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        remember(cache, st, entries);
    } else {
        cache.valid = false;
    }
    return {};
}

// The folder of the records, created when missing (never through a link).
std::expected<Fd, IoError> open_records(int root) {
    if (::mkdirat(root, kRecords, 0777) != 0 && errno != EEXIST)
        return std::unexpected(IoError::sys(errno));
    Fd fd = detail::open_folder_at(root, kRecords, Links::refuse);
    if (!fd.ok()) return std::unexpected(IoError::sys(errno));
    return fd;
}

// Creates an entry's record with its content, not yet flushed; gives the open file.
std::expected<Fd, IoError> create_record(int records, const Entry& e) {
    auto body = record_text(e);
    if (!body) return std::unexpected(IoError::other(body.error()));
    const std::string name = record_name(e.id);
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

// Writes an entry's record and flushes it to disk.
std::expected<void, IoError> write_record(int records, const Entry& e) {
    auto fd = create_record(records, e);
    if (!fd) return std::unexpected(fd.error());
    if (::fdatasync(fd->get()) != 0) return std::unexpected(IoError::sys(errno));
    if (int err = fd->close_checked()) return std::unexpected(IoError::sys(err));
    return {};
}

void remove_record(int records, std::string_view id) {
    if (records >= 0 && has_record_name(id)) ::unlinkat(records, record_name(id).c_str(), 0);
}

// Removes an entry folder when it is empty (errors ignored).
void remove_entry_folder_if_empty(int root, std::string_view id) {
    if (has_record_name(id)) ::unlinkat(root, std::string(id).c_str(), AT_REMOVEDIR);
}

// Whether a link lies on the way to the folder `rel` below `dir` (components looked at one by
// one without following links, up to the first that is missing).
bool link_on_the_way(int dir, std::string_view rel) {
    Fd at(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::string_view c : paths::components(rel)) {
        if (!at.ok()) return false;
        const std::string name(c);
        struct stat st {};
        if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;
        at = detail::open_folder_at(at.get(), name.c_str(), Links::refuse);
    }
    return false;
}

// The order in which entries listed again from their records join the index: by their time,
// then by their records' modification times, then by id.
bool earlier(const std::pair<Entry, timespec>& a, const std::pair<Entry, timespec>& b) {
    if (a.first.quarantined_at != b.first.quarantined_at)
        return a.first.quarantined_at < b.first.quarantined_at;
    if (a.second.tv_sec != b.second.tv_sec) return a.second.tv_sec < b.second.tv_sec;
    if (a.second.tv_nsec != b.second.tv_nsec) return a.second.tv_nsec < b.second.tv_nsec;
    return a.first.id < b.first.id;
}

// Brings the store into order at open (see Store::open); the caller holds the session.
std::expected<void, IoError> recover(const Store& store, Session& s, Store::Cache& cache) {
    auto records = open_records(s.root.get());
    if (!records) return std::unexpected(records.error());
    auto list = detail::Folder::open_in(s.root.get(), kRecords, Links::refuse);
    if (!list) return std::unexpected(IoError{list.error(), {}});

    std::unordered_set<std::string> listed;
    for (const Entry& e : s.entries) listed.insert(e.id);
    std::unordered_set<std::string> with_record;
    // Entries listed again, with their records' times: records are written in the order of
    // the moves, which orders entries of the same second.
    std::vector<std::pair<Entry, timespec>> found;
    std::vector<std::string> names;
    while (const auto* de = list->next()) names.emplace_back(de->d_name);
    for (const std::string& name : names) {
        if (!name.ends_with(kRecordSuffix)) continue;
        const std::string id = name.substr(0, name.size() - std::string_view(kRecordSuffix).size());
        if (!has_record_name(id)) continue;
        if (listed.contains(id)) {
            with_record.insert(id);
            continue;
        }
        auto bytes = atomic_file::read_at(records->get(), name, kMaxRecordBytes,
                                          atomic_file::FinalLink::refuse);
        std::optional<Entry> e = bytes ? parse_record(*bytes) : std::nullopt;
        const auto item = e ? detail::last_normal_component(e->original_path.native())
                            : std::optional<std::string_view>{};
        if (!e || e->id != id || !item || !is_plain_name(*item)) {
            // A record that cannot be read is kept, with its entry folder, unless the folder
            // holds nothing: then no item ever moved under it.
            if (::unlinkat(s.root.get(), id.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
                ::unlinkat(records->get(), name.c_str(), 0);
            continue;
        }
        // Present unless the system says nothing is there (an unreadable folder is kept).
        const std::string item_name(*item);
        Fd folder = detail::open_folder_at(s.root.get(), id.c_str(), Links::refuse);
        struct stat st {};
        const bool present = (folder.ok() && ::fstatat(folder.get(), item_name.c_str(), &st,
                                                       AT_SYMLINK_NOFOLLOW) == 0) ||
                             (errno != ENOENT && errno != ENOTDIR);
        if (present) {
            e->stored_path = store.root / id / item_name;
            struct stat rst {};
            ::fstatat(records->get(), name.c_str(), &rst, AT_SYMLINK_NOFOLLOW);
            found.emplace_back(std::move(*e), detail::mtime_spec(rst));
            listed.insert(id);
            with_record.insert(id);
        } else {
            // Written before a move that never happened, or left by a restore that finished.
            ::unlinkat(records->get(), name.c_str(), 0);
            ::unlinkat(s.root.get(), id.c_str(), AT_REMOVEDIR);
        }
    }
    const bool relisted = !found.empty();
    std::sort(found.begin(), found.end(), earlier);
    for (auto& f : found) s.entries.push_back(std::move(f.first));

    // Entries listed before records were kept get theirs now.
    for (const Entry& e : s.entries) {
        if (has_record_name(e.id) && !with_record.contains(e.id)) {
            if (write_record(records->get(), e)) with_record.insert(e.id);
        }
    }

    // Empty folders of no entry (older versions made the folder before the move).
    if (auto top = detail::Folder::open(store.root.native(), Links::refuse)) {
        std::vector<std::string> unlisted;
        while (const auto* de = top->next()) {
            const std::string_view n = de->d_name;
            if (!is_store_name(n) && !listed.contains(std::string(n))) unlisted.emplace_back(n);
        }
        top->close();
        for (const std::string& n : unlisted) ::unlinkat(s.root.get(), n.c_str(), AT_REMOVEDIR);
    }

    // What interrupted purges left behind: already out of the index, removed now.
    if (Fd removing = detail::open_folder_at(s.root.get(), kRemoving, Links::refuse);
        removing.ok()) {
        if (auto left = detail::Folder::open_in(s.root.get(), kRemoving, Links::refuse)) {
            std::vector<std::string> leftovers;
            while (const auto* de = left->next()) leftovers.emplace_back(de->d_name);
            left->close();
            TreeRemover remover(removing.get(), store.stop);
            for (const std::string& name : leftovers) {
                // Moved aside by a purge that ended before its index was written: the entry is
                // still listed, so its folder goes back.
                if (const auto dash = name.rfind('-'); dash != std::string::npos) {
                    const std::string id = name.substr(0, dash);
                    if (has_record_name(id) && listed.contains(id) &&
                        !exists_at(s.root.get(), id.c_str()) &&
                        ::renameat(removing.get(), name.c_str(), s.root.get(), id.c_str()) == 0) {
                        continue;
                    }
                }
                if (remover.remove(removing.get(), name) == ECANCELED) break;
            }
        }
    }

    if (relisted || s.index_set_aside) {
        if (auto w = write_index(s, cache, s.entries); !w) return w;
    }
    return {};
}

}  // namespace

Store::Cache& Store::cache() const {
    if (!cache_) cache_ = std::make_shared<Cache>();
    return *cache_;
}

std::expected<Store, IoError> Store::open(const fs::path& data_dir, const fs::path& home,
                                          std::stop_token stop) {
    Store s;
    s.root = data_dir / "Quarantine";
    s.home = home;
    s.stop = std::move(stop);
    if (auto d = make_dirs(s.root); !d) return std::unexpected(d.error());
    auto session = begin(s.root, s.cache());
    if (!session) return std::unexpected(session.error());
    if (auto r = recover(s, *session, s.cache()); !r) return std::unexpected(r.error());
    return s;
}

std::vector<Entry> Store::list() const {
    auto fd = open_root(root);
    if (!fd) return {};
    struct stat st {};
    if (::fstatat(fd->get(), kIndex, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (cached(cache(), st)) return cache().entries;
    auto bytes =
        atomic_file::read_at(fd->get(), kIndex, kMaxIndexBytes, atomic_file::FinalLink::refuse);
    if (!bytes) return {};
    auto entries = parse_index(*bytes);
    return entries ? std::move(*entries) : std::vector<Entry>{};
}

std::expected<void, IoError> Store::save(const std::vector<Entry>& entries) const {
    // Check the content first so that a path that cannot be written touches nothing.
    if (auto body = index_text(entries); !body)
        return std::unexpected(IoError::other(body.error()));
    Cache& cache = this->cache();
    auto s = begin(root, cache);
    if (!s) return std::unexpected(s.error());
    return write_index(*s, cache, entries);
}

std::expected<void, QError> Store::assert_inside(const fs::path& p) const {
    auto outside = [&p] { return std::unexpected(outside_store(p)); };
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

std::expected<Entry, QError> Store::add(const FoundItem& item, std::uint32_t days,
                                        const fs::path& place) const {
    auto results = add_all({item}, days, {place});
    if (results.empty()) return std::unexpected(io_err(IoError::sys(ECANCELED)));
    return std::move(results.front());
}

namespace {

// The folder that holds `place` (an absolute path from "/", a relative one from the working
// folder), opened one component at a time without following links, and the place's own name.
struct PlaceParent {
    std::string folder;  // the tidy folder path, the key of the one-folder cache below
    std::string name;
};

std::optional<PlaceParent> split_place(const fs::path& place) {
    const auto name = detail::last_normal_component(place.native());
    if (!name) return std::nullopt;
    const fs::path t = tidy(place);
    return PlaceParent{t.parent_path().native(), std::string(*name)};
}

std::expected<Fd, OsError> open_place_folder(const std::string& folder, bool absolute) {
    if (absolute) {
        Fd top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top.ok()) return std::unexpected(OsError{errno});
        return folder_below(top.get(), std::string_view(folder).substr(1));
    }
    return folder_below(AT_FDCWD, folder);
}

// The real folder (existing) that `home`/`rel` names through links, opened from the root
// without following any, when it lies inside the real home folder and outside the real `root`.
std::optional<Fd> linked_place_in_home(const fs::path& home, std::string_view rel,
                                       const fs::path& root) {
    auto real_home = paths::real_path(home);
    auto real = paths::real_path(home / std::string(rel));
    auto real_root = paths::real_path(root);
    if (!real_home || !real || !real_root || !paths::is_under(*real, *real_home) ||
        paths::is_under(*real, *real_root))
        return std::nullopt;
    auto fd = open_place_folder(real->native(), /*absolute=*/true);
    if (!fd) return std::nullopt;
    return std::move(*fd);
}

}  // namespace

std::vector<std::expected<Entry, QError>> Store::add_all(
    const std::vector<FoundItem>& items, std::uint32_t days,
    const std::vector<fs::path>& places) const {
    std::vector<std::expected<Entry, QError>> results;
    if (items.empty()) return results;
    results.reserve(items.size());
    Cache& cache = this->cache();

    // Refusals that need nothing of the store come first, so they cost no lock.
    auto precheck = [](const FoundItem& item,
                       const fs::path& place) -> std::expected<PlaceParent, QError> {
        if (item.cls == RiskClass::irreplaceable)
            return std::unexpected(refused("item Insubstituível"));
        if (!detail::last_normal_component(item.path.native()))
            return std::unexpected(refused("caminho sem nome"));
        if (paths::has_nul(item.path.native()) || paths::has_nul(place.native()))
            return std::unexpected(io_err(IoError::other(paths::kNulByte)));
        // The index records the path as JSON text: bytes that are not UTF-8 could not be
        // written, and the item could never find its way back.
        if (!paths::is_utf8(item.path))
            return std::unexpected(io_err(IoError::other(kInvalidUtf8Path)));
        auto parent = split_place(place);
        if (!parent) return std::unexpected(refused("caminho sem nome"));
        return *parent;
    };

    std::optional<Session> session;
    Fd records;
    std::unordered_set<std::string> ids;
    struct Moved {
        std::size_t result;
        fs::path place;
        std::string name;  // the item's name inside its entry folder
    };
    std::vector<Moved> moved;
    std::string open_folder_key;  // the folder `open_folder` holds, with its kind
    Fd open_folder;

    // Items go in chunks: the chunk's records are written, then flushed side by side (the
    // file system commits concurrent flushes together, several times faster than one after
    // another), and only then do the chunk's items move, each after its own record is on disk.
    struct Pending {
        std::size_t slot;  // index into the chunk's results
        Entry entry;
        fs::path place;
        PlaceParent parent;
        Fd record;
        int error = 0;
    };
    bool stopped = false;
    for (std::size_t start = 0; start < items.size() && !stopped; start += kAddChunk) {
        if (stop.stop_requested()) break;
        const std::size_t count = std::min(kAddChunk, items.size() - start);
        std::vector<std::optional<std::expected<Entry, QError>>> slots(count);
        std::vector<Pending> pending;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = start + k;
            const FoundItem& item = items[i];
            const fs::path& place = i < places.size() && !places[i].empty() ? places[i] : item.path;
            auto parent = precheck(item, place);
            if (!parent) {
                slots[k] = std::unexpected(parent.error());
                continue;
            }
            if (!session) {
                auto s = begin(root, cache);
                if (!s) {
                    slots[k] = std::unexpected(io_err(s.error()));
                    continue;
                }
                auto r = open_records(s->root.get());
                if (!r) {
                    slots[k] = std::unexpected(io_err(r.error()));
                    continue;
                }
                session.emplace(std::move(*s));
                records = std::move(*r);
                for (const Entry& e : session->entries) ids.insert(e.id);
            }
            // A fresh id: the path and the time in nanoseconds, moved on while it is taken.
            std::int64_t ns = unix_nanos();
            std::string id;
            for (;;) {
                id = disk::short_hash(text::of_path(item.path) + "|" + std::to_string(ns));
                if (!ids.contains(id) && !exists_at(session->root.get(), id.c_str()) &&
                    !exists_at(records.get(), record_name(id).c_str()))
                    break;
                ++ns;
            }
            ids.insert(id);
            const std::string name(*detail::last_normal_component(item.path.native()));
            Entry entry;
            entry.id = id;
            entry.original_path = item.path;
            entry.stored_path = root / id / name;
            entry.label = item.label;
            entry.rule_id = item.rule_id;
            entry.cls = item.cls;
            entry.size_bytes = item.size_bytes;
            // Taken just before the move (and its record), so the record and the index agree.
            entry.quarantined_at = static_cast<std::int64_t>(disk::now_secs());
            entry.expires_at = entry.quarantined_at + static_cast<std::int64_t>(days) * 86400;
            auto record = create_record(records.get(), entry);
            if (!record) {
                remove_record(records.get(), id);
                slots[k] = std::unexpected(io_err(record.error()));
                continue;
            }
            pending.push_back(
                Pending{k, std::move(entry), place, std::move(*parent), std::move(*record)});
        }
        tbb::parallel_for(std::size_t{0}, pending.size(), [&](std::size_t j) {
            Pending& p = pending[j];
            p.error = ::fdatasync(p.record.get()) == 0 ? p.record.close_checked() : errno;
        });

        for (Pending& p : pending) {
            const std::string& id = p.entry.id;
            if (p.error != 0) {
                remove_record(records.get(), id);
                slots[p.slot] = std::unexpected(io_err(IoError::sys(p.error)));
                continue;
            }
            // A stop ends the cleanup here: the items not reached keep their places and
            // their records go.
            if (stopped || stop.stop_requested()) {
                stopped = true;
                remove_record(records.get(), id);
                continue;
            }
            const int root_fd = session->root.get();
            // The folder the item lies in, reached without following a link.
            const bool absolute = p.place.native().starts_with('/');
            const std::string key = (absolute ? "/" : ".") + p.parent.folder;
            if (key != open_folder_key || !open_folder.ok()) {
                open_folder_key.clear();
                auto f = open_place_folder(p.parent.folder, absolute);
                if (!f) {
                    remove_record(records.get(), id);
                    slots[p.slot] = std::unexpected(io_err(IoError{f.error(), {}}));
                    continue;
                }
                open_folder = std::move(*f);
                open_folder_key = key;
            }
            // The record is on disk before the entry folder exists and the item moves: from
            // then on a crash loses nothing, and a record whose item never moved is dropped at
            // the next open.
            const std::string name = p.entry.stored_path.filename().native();
            int err = 0;
            struct stat st {};
            if (::fstatat(open_folder.get(), p.parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
                0) {
                err = errno;
            } else if (::mkdirat(root_fd, id.c_str(), 0777) != 0) {
                err = errno;
            } else {
                Fd folder = detail::open_folder_at(root_fd, id.c_str(), Links::refuse);
                // A rename only: across volumes it fails with EXDEV and nothing is ever copied.
                err = folder.ok()
                          ? detail::rename_exclusive(open_folder.get(), p.parent.name.c_str(),
                                                     folder.get(), name.c_str())
                          : errno;
                if (err != 0) ::unlinkat(root_fd, id.c_str(), AT_REMOVEDIR);
            }
            if (err != 0) {
                remove_record(records.get(), id);
                if (err == EXDEV)
                    slots[p.slot] =
                        std::unexpected(QError{QError::CrossVolume{items[start + p.slot].path}});
                else
                    slots[p.slot] = std::unexpected(io_err(IoError::sys(err)));
                continue;
            }
            session->entries.push_back(p.entry);
            moved.push_back(Moved{start + p.slot, p.place, name});
            slots[p.slot] = std::move(p.entry);
        }
        // The chunk's results in item order, up to the first item a stop left untouched.
        for (auto& slot : slots) {
            if (!slot) break;
            results.push_back(std::move(*slot));
        }
    }
    if (moved.empty()) return results;

    auto w = write_index(*session, cache, session->entries);
    if (w) return results;
    // No index lists the moved items: each goes back where it was, unless something new took
    // its place meanwhile; the error says where one lies when it cannot go back (its record
    // lists it again at the next open).
    cache.valid = false;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const Entry e = *results[it->result];
        const auto parent = split_place(it->place);
        const bool absolute = it->place.native().starts_with('/');
        auto back = open_place_folder(parent->folder, absolute);
        Fd folder = detail::open_folder_at(session->root.get(), e.id.c_str(), Links::refuse);
        if (back && folder.ok() &&
            detail::rename_exclusive(folder.get(), it->name.c_str(), back->get(),
                                     parent->name.c_str()) == 0) {
            remove_entry_folder_if_empty(session->root.get(), e.id);
            remove_record(records.get(), e.id);
            results[it->result] = std::unexpected(io_err(w.error()));
        } else {
            results[it->result] = std::unexpected(io_err(IoError::other(
                w.error().text() + "; o item ficou em " + text::of_path(e.stored_path))));
        }
    }
    return results;
}

std::expected<fs::path, QError> Store::restore(std::string_view id) const {
    Cache& cache = this->cache();
    auto session = begin(root, cache);
    if (!session) return std::unexpected(io_err(session.error()));
    Session& s = *session;
    const int root_fd = s.root.get();

    auto it = std::find_if(s.entries.begin(), s.entries.end(),
                           [&](const Entry& e) { return e.id == id; });
    if (it == s.entries.end()) return std::unexpected(QError{QError::NotFound{std::string(id)}});
    const Entry entry = *it;
    const auto position = it - s.entries.begin();

    // Where the item lies: inside the quarantine, every folder on the way a real folder.
    if (auto in = assert_inside(entry.stored_path); !in) return std::unexpected(in.error());
    const auto stored_rel = relative_below(entry.stored_path, root);
    if (!stored_rel) return std::unexpected(outside_store(entry.stored_path));
    const auto [stored_dir, stored_name] = split_last(*stored_rel);
    auto from = folder_below(root_fd, stored_dir);
    if (!from) {
        const int err = from.error().code;
        if (err == ELOOP || err == ENOTDIR)
            return std::unexpected(outside_store(entry.stored_path));
        return std::unexpected(io_err(IoError::sys(err)));
    }
    const std::string from_name(stored_name);
    if (!exists_at(from->get(), from_name.c_str()))
        return std::unexpected(io_err(IoError::sys(errno)));

    // Where it goes: below the home folder, through real folders only, onto an empty place.
    const std::string original_text = text::of_path(entry.original_path);
    const auto original_rel = relative_below(entry.original_path, home);
    if (!original_rel || !entry.original_path.native().starts_with('/'))
        return std::unexpected(refused(original_text + " fora da sua pasta pessoal"));
    // Never into the store's own folder, where the next open would take the item for a purge's
    // leftover or an entry of its own (only an edited index names such a place).
    if (paths::is_under(entry.original_path, root))
        return std::unexpected(refused(original_text + " fica dentro da quarentena"));
    const auto [original_dir, original_name] = split_last(*original_rel);
    if (paths::has_nul(home.native()))
        return std::unexpected(io_err(IoError::other(paths::kNulByte)));
    Fd home_fd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home_fd.ok()) return std::unexpected(io_err(IoError::sys(errno)));
    auto to = folder_below(home_fd.get(), original_dir);
    const std::string to_name(original_name);
    if (to) {
        if (exists_at(to->get(), to_name.c_str()))
            return std::unexpected(QError{QError::AlreadyExists{entry.original_path}});
    } else if (to.error().code == ENOENT) {
        to = folder_below(home_fd.get(), original_dir, /*create=*/true);
    }
    if (!to) {
        if (!link_on_the_way(home_fd.get(), original_dir))
            return std::unexpected(io_err(IoError{to.error(), {}}));
        // A finding under a folder the home reaches through a link was checked and moved at its
        // real place: it goes back there when that place lies inside the home (and outside the
        // quarantine), opened again from the root without following links.
        auto real = linked_place_in_home(home, original_dir, root);
        if (!real) return std::unexpected(refused(original_text + " passa por um link simbólico"));
        if (exists_at(real->get(), to_name.c_str()))
            return std::unexpected(QError{QError::AlreadyExists{entry.original_path}});
        to = std::move(*real);
    }

    // The entry leaves the index first, its record staying until the item is back: a crash in
    // between finds the item in the quarantine and its record lists it again.
    auto records = open_records(root_fd);
    if (!records) return std::unexpected(io_err(records.error()));
    if (has_record_name(entry.id) && !exists_at(records->get(), record_name(entry.id).c_str())) {
        if (auto w = write_record(records->get(), entry); !w)
            return std::unexpected(io_err(w.error()));
    }
    s.entries.erase(s.entries.begin() + position);
    if (auto w = write_index(s, cache, s.entries); !w) return std::unexpected(io_err(w.error()));

    if (const int err =
            detail::rename_exclusive(from->get(), from_name.c_str(), to->get(), to_name.c_str());
        err != 0) {
        s.entries.insert(s.entries.begin() + position, entry);
        (void)write_index(s, cache, s.entries);  // if this fails, the record lists it again
        if (err == EEXIST)
            return std::unexpected(QError{QError::AlreadyExists{entry.original_path}});
        return std::unexpected(io_err(IoError::sys(err)));
    }
    // The folder goes before the record: a record without its folder is dropped at the next
    // open, an empty folder without a record would stay.
    remove_entry_folder_if_empty(root_fd, entry.id);
    remove_record(records->get(), entry.id);
    return entry.original_path;
}

std::expected<std::uint64_t, QError> Store::purge(
    const std::function<bool(const Entry&)>& is_chosen) const {
    Cache& cache = this->cache();
    auto session = begin(root, cache);
    if (!session) return std::unexpected(io_err(session.error()));
    Session& s = *session;
    const int root_fd = s.root.get();

    // Every chosen folder is checked before anything is touched, so an edited index that leads
    // outside the quarantine stops the purge with nothing deleted and the index untouched.
    struct Chosen {
        std::size_t index;
        std::string dir;   // the folder holding the entry folder, below root ("" for root)
        std::string name;  // the entry folder's name in it
        std::string aside;
        // Entries of the store's making move aside; others (an edited index) are removed
        // where they lie once the index no longer lists them.
        enum { listed, gone, aside_now, in_place, removed } state = listed;
    };
    std::vector<Chosen> chosen;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& e = s.entries[i];
        if (!is_chosen(e)) continue;
        const fs::path folder = root / e.id;
        if (auto in = assert_inside(folder); !in) return std::unexpected(in.error());
        const auto rel = relative_below(folder, root);
        if (!rel || is_store_name(paths::components(*rel).front()))
            return std::unexpected(outside_store(folder));
        const auto [dir, name] = split_last(*rel);
        if (!dir.empty()) {
            auto f = folder_below(root_fd, dir);
            if (!f && (f.error().code == ELOOP || f.error().code == ENOTDIR))
                return std::unexpected(outside_store(folder));
        }
        chosen.push_back(Chosen{i, std::string(dir), std::string(name), {}});
    }

    int first_error = 0;
    Fd removing;
    if (!chosen.empty()) {
        if (::mkdirat(root_fd, kRemoving, 0777) != 0 && errno != EEXIST)
            return std::unexpected(io_err(IoError::sys(errno)));
        removing = detail::open_folder_at(root_fd, kRemoving, Links::refuse);
        if (!removing.ok()) return std::unexpected(io_err(IoError::sys(errno)));
    }
    // Out of the way first: each chosen folder moves into ".removing", where no listed entry
    // points, before the index drops it.
    auto folder_of = [&](const Chosen& c) -> std::expected<Fd, OsError> {
        return folder_below(root_fd, c.dir);
    };
    for (Chosen& c : chosen) {
        if (stop.stop_requested()) break;
        auto f = folder_of(c);
        if (!f) {
            if (f.error().code == ENOENT)
                c.state = Chosen::gone;
            else if (first_error == 0)
                first_error = f.error().code;
            continue;
        }
        if (!c.dir.empty() || !has_record_name(c.name)) {
            c.state = exists_at(f->get(), c.name.c_str()) ? Chosen::in_place : Chosen::gone;
            continue;
        }
        std::string aside = c.name + "-" + std::to_string(unix_nanos());
        if (::renameat(f->get(), c.name.c_str(), removing.get(), aside.c_str()) == 0) {
            c.aside = std::move(aside);
            c.state = Chosen::aside_now;
        } else if (errno == ENOENT) {
            c.state = Chosen::gone;
        } else if (first_error == 0) {
            first_error = errno;
        }
    }
    auto still_listed = [&] {
        std::vector<char> drop(s.entries.size(), 0);
        for (const Chosen& c : chosen)
            if (c.state != Chosen::listed) drop[c.index] = 1;
        std::vector<Entry> out;
        for (std::size_t i = 0; i < s.entries.size(); ++i)
            if (!drop[i]) out.push_back(s.entries[i]);
        return out;
    };
    if (auto w = write_index(s, cache, still_listed()); !w) {
        // The index still lists them: put every folder back in its place.
        for (const Chosen& c : chosen) {
            if (c.state != Chosen::aside_now) continue;
            if (auto f = folder_of(c))
                ::renameat(removing.get(), c.aside.c_str(), f->get(), c.name.c_str());
        }
        return std::unexpected(io_err(w.error()));
    }

    auto records = open_records(root_fd);
    const int records_fd = records ? records->get() : -1;
    std::uint64_t freed = 0;
    bool relist = false;
    TreeRemover remover(removing.ok() ? removing.get() : -1, stop);
    for (Chosen& c : chosen) {
        const Entry& e = s.entries[c.index];
        if (c.state == Chosen::gone) {
            remove_record(records_fd, e.id);
            continue;
        }
        if (c.state != Chosen::aside_now && c.state != Chosen::in_place) continue;
        // A stop leaves the rest in ".removing" for the next open; they are out of the index.
        int err = 0;
        if (c.state == Chosen::aside_now) {
            err = remover.remove(removing.get(), c.aside);
        } else {
            auto f = folder_of(c);
            err = f ? remover.remove(f->get(), c.name) : f.error().code;
        }
        if (err == ECANCELED) break;
        if (err == 0 || err == ENOENT) {
            c.state = Chosen::removed;
            freed += e.size_bytes;
            remove_record(records_fd, e.id);
            continue;
        }
        // It cannot be removed: the entry stays listed with what is left of its folder, and the
        // purge goes on with the others.
        if (first_error == 0) first_error = err;
        auto f = folder_of(c);
        if (c.state == Chosen::in_place ||
            (f && detail::rename_exclusive(removing.get(), c.aside.c_str(), f->get(),
                                           c.name.c_str()) == 0)) {
            c.state = Chosen::listed;
            relist = true;
        }
    }
    // Folders removed where they lie that a stop left untouched are listed again.
    for (Chosen& c : chosen) {
        if (c.state != Chosen::in_place) continue;
        c.state = Chosen::listed;
        relist = true;
    }
    if (relist) {
        if (auto w = write_index(s, cache, still_listed()); !w)
            return std::unexpected(io_err(w.error()));
    }
    if (first_error != 0) return std::unexpected(io_err(IoError::sys(first_error)));
    return freed;
}

std::expected<std::uint64_t, QError> Store::purge_expired(std::int64_t now) const {
    return purge([now](const Entry& e) { return e.expires_at <= now; });
}

std::expected<std::uint64_t, QError> Store::purge_all() const {
    return purge([](const Entry&) { return true; });
}

std::expected<std::uint64_t, QError> Store::purge_ids(const std::vector<std::string>& ids) const {
    std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
    return purge([&wanted](const Entry& e) { return wanted.contains(e.id); });
}

}  // namespace sorvane_core::quarantine
