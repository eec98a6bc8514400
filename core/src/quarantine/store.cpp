// The store's errors and its small operations: open, list, save, assert_inside, add.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "layout.hpp"
#include "records.hpp"
#include "session.hpp"
#include "sorvane_core/atomic_file.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::quarantine {
namespace fs = std::filesystem;

// ---- errors ------------------------------------------------------------------------------

std::string IoError::text() const {
    return os.code != 0 ? os.text() : message;
}

std::string QError::text() const {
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

// ---- the store -----------------------------------------------------------------------------

Store::Cache& Store::cache() const {
    if (!cache_) cache_ = std::make_shared<Cache>();
    return *cache_;
}

namespace {

// Whether a failure says this process may not change the quarantine (a read-only folder or
// volume), or that the disk is full: the store can still be read.
bool only_reading(int err) {
    return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
}

bool only_reading(const QError& e) {
    const auto* io = std::get_if<QError::Io>(&e.v);
    return io != nullptr && only_reading(io->error.os.code);
}

}  // namespace

std::expected<Store, IoError> Store::open(const fs::path& data_dir, const fs::path& home,
                                          std::stop_token stop) {
    Store s;
    s.root = data_dir / "Quarantine";
    s.home = home;
    s.stop = std::move(stop);
    s.cache_ = shared_cache(s.root);
    if (auto why = refused_root(s.root)) return std::unexpected(as_io_error(*why));
    if (auto d = layout::make_dirs(s.root); !d) return std::unexpected(d.error());
    auto session = begin(s.root, s.cache(), /*changing=*/false);
    if (!session) {
        // Reading never needs to create a file: a quarantine where no lock file can be made
        // still lists, and each change fails with its own error.
        if (only_reading(session.error()) && open_root(s.root)) return s;
        return std::unexpected(as_io_error(session.error()));
    }
    // Bringing the store into order needs to write; where that cannot be done now, the
    // operations still work on the index as it stands, and the next open tries again. A store
    // left in order and untouched since, as the seal in its lock file shows, needs nothing:
    // looking through the entry folders and records of a large quarantine would cost more than
    // most commands.
    if (session->in_order || !touch(*session)) return s;
    if (auto r = recover(s, *session, s.cache()); !r && !only_reading(r.error().os.code))
        return std::unexpected(r.error());
    return s;
}

namespace {

// Calls `use` with the entries of the index as it stands: the cached ones in place while the file
// is unchanged, else those read from it (none when it is missing or unreadable).
template <typename Use>
void use_entries(const fs::path& root, const Store::Cache& cache, Use&& use) {
    auto fd = open_root(root);
    if (!fd) return use(std::vector<Entry>{});
    struct stat st {};
    if (::fstatat(fd->get(), layout::kIndex, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return use(std::vector<Entry>{});
    if (cache.use_if_holds(st, use)) return;
    auto bytes = atomic_file::read_at(fd->get(), layout::kIndex, records::kMaxIndexBytes,
                                      atomic_file::FinalLink::refuse);
    std::optional<std::vector<Entry>> entries;
    if (bytes) entries = records::parse_index(*bytes);
    if (entries) return use(*entries);
    use(std::vector<Entry>{});
}

}  // namespace

std::vector<Entry> Store::list() const {
    std::vector<Entry> out;
    use_entries(root, cache(), [&](const std::vector<Entry>& entries) { out = entries; });
    return out;
}

std::expected<std::string, std::string> Store::list_text() const {
    std::expected<std::string, std::string> out;
    use_entries(root, cache(),
                [&](const std::vector<Entry>& entries) { out = to_json_text(entries); });
    return out;
}

std::expected<void, IoError> Store::save(const std::vector<Entry>& entries) const {
    // Check the content first so that a path that cannot be written touches nothing.
    if (auto body = records::index_text(entries); !body)
        return std::unexpected(IoError::other(body.error()));
    Cache& cache = this->cache();
    auto s = begin(root, cache);
    if (!s) return std::unexpected(as_io_error(s.error()));
    return write_index(*s, cache, entries);
}

std::expected<void, QError> Store::assert_inside(const fs::path& p) const {
    auto outside = [&p] { return std::unexpected(outside_store(p)); };
    if (!paths::is_under(p, root) || paths::is_under(root, p)) return outside();
    for (const std::string_view c : layout::components(p)) {
        if (c == "..") return outside();
    }
    // Lexically inside. Now make sure no linked folder on the way leads elsewhere: the
    // canonical parent, joined with the final name, must lie strictly inside the canonical root.
    auto real_root = paths::real_path(root);
    if (!real_root) return {};  // no quarantine folder: nothing there to act on
    fs::path t = layout::tidy(p);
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

}  // namespace sorvane_core::quarantine
