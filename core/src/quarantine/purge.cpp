// The three purges: chosen entry folders deleted for good, each entry out of the index before
// its folder goes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

#include "layout.hpp"
#include "records.hpp"
#include "session.hpp"
#include "sorvane_core/paths.hpp"
#include "tree_remover.hpp"

namespace sorvane_core::quarantine {
namespace fs = std::filesystem;

namespace {

using detail::Fd;
using detail::Links;

// One chosen entry and where its folder stands in the purge.
struct Chosen {
    std::size_t index;
    std::string dir;   // the folder holding the entry folder, below root ("" for root)
    std::string name;  // the entry folder's name in it
    std::string aside;
    // Entries of the store's making move aside; others (an edited index) are removed where
    // they lie once the index no longer lists them.
    enum { listed, gone, aside_now, in_place, removed } state = listed;
};

class Purge {
  public:
    Purge(const Store& store, Store::Cache& cache, Session& s)
        : store_(store), cache_(cache), s_(s), root_fd_(s.root.get()) {}

    std::expected<std::uint64_t, QError> run(const std::function<bool(const Entry&)>& is_chosen);

  private:
    std::expected<void, QError> choose(const std::function<bool(const Entry&)>& is_chosen);
    std::expected<void, IoError> open_removing();
    void move_aside();
    void put_back_all();
    std::uint64_t remove_chosen();
    void keep_listed(Chosen& c, int err);
    std::vector<Entry> still_listed() const;
    std::expected<Fd, OsError> folder_of(const Chosen& c) const {
        return layout::folder_below(root_fd_, c.dir);
    }
    void note(int err) {
        if (first_error_ == 0) first_error_ = err;
    }

    const Store& store_;
    Store::Cache& cache_;
    Session& s_;
    int root_fd_;
    std::vector<Chosen> chosen_;
    Fd removing_;
    int first_error_ = 0;
    bool relist_ = false;
};

// Every chosen folder is checked before anything is touched, so an edited index that leads
// outside the quarantine stops the purge with nothing deleted and the index untouched.
std::expected<void, QError> Purge::choose(const std::function<bool(const Entry&)>& is_chosen) {
    for (std::size_t i = 0; i < s_.entries.size(); ++i) {
        const Entry& e = s_.entries[i];
        if (!is_chosen(e)) continue;
        const fs::path folder = store_.root / e.id;
        if (auto in = store_.assert_inside(folder); !in) return std::unexpected(in.error());
        const auto rel = layout::relative_below(folder, store_.root);
        if (!rel || layout::is_store_name(paths::components(*rel).front()))
            return std::unexpected(outside_store(folder));
        const auto [dir, name] = layout::split_last(*rel);
        if (!dir.empty()) {
            auto f = layout::folder_below(root_fd_, dir);
            if (!f && (f.error().code == ELOOP || f.error().code == ENOTDIR))
                return std::unexpected(outside_store(folder));
        }
        chosen_.push_back(Chosen{i, std::string(dir), std::string(name), {}});
    }
    return {};
}

std::expected<void, IoError> Purge::open_removing() {
    if (chosen_.empty()) return {};
    if (::mkdirat(root_fd_, layout::kRemoving, 0777) != 0 && errno != EEXIST)
        return std::unexpected(IoError::sys(errno));
    removing_ = detail::open_folder_at(root_fd_, layout::kRemoving, Links::refuse);
    if (!removing_.ok()) return std::unexpected(IoError::sys(errno));
    return {};
}

// Out of the way first: each chosen folder moves into ".removing", where no listed entry
// points, before the index drops it.
void Purge::move_aside() {
    for (Chosen& c : chosen_) {
        if (store_.stop.stop_requested()) break;
        auto f = folder_of(c);
        if (!f) {
            if (f.error().code == ENOENT)
                c.state = Chosen::gone;
            else
                note(f.error().code);
            continue;
        }
        if (!c.dir.empty() || !layout::has_record_name(c.name)) {
            c.state = layout::exists_at(f->get(), c.name.c_str()) ? Chosen::in_place : Chosen::gone;
            continue;
        }
        std::string aside = c.name + "-" + std::to_string(layout::unix_nanos());
        if (::renameat(f->get(), c.name.c_str(), removing_.get(), aside.c_str()) == 0) {
            c.aside = std::move(aside);
            c.state = Chosen::aside_now;
        } else if (errno == ENOENT) {
            c.state = Chosen::gone;
        } else {
            note(errno);
        }
    }
}

// The index still lists them: every folder moved aside goes back in its place.
void Purge::put_back_all() {
    for (const Chosen& c : chosen_) {
        if (c.state != Chosen::aside_now) continue;
        if (auto f = folder_of(c))
            ::renameat(removing_.get(), c.aside.c_str(), f->get(), c.name.c_str());
    }
}

std::vector<Entry> Purge::still_listed() const {
    std::vector<char> drop(s_.entries.size(), 0);
    for (const Chosen& c : chosen_)
        if (c.state != Chosen::listed) drop[c.index] = 1;
    std::vector<Entry> out;
    for (std::size_t i = 0; i < s_.entries.size(); ++i)
        if (!drop[i]) out.push_back(s_.entries[i]);
    return out;
}

// A folder that cannot be removed: the entry stays listed with what is left of its folder, and
// the purge goes on with the others.
void Purge::keep_listed(Chosen& c, int err) {
    note(err);
    auto f = folder_of(c);
    if (c.state == Chosen::in_place ||
        (f && detail::rename_exclusive(removing_.get(), c.aside.c_str(), f->get(),
                                       c.name.c_str()) == 0)) {
        c.state = Chosen::listed;
        relist_ = true;
    }
}

// Removes the folders out of the index; the sum of the recorded sizes removed.
std::uint64_t Purge::remove_chosen() {
    auto records = records::open_folder(root_fd_);
    const int records_fd = records ? records->get() : -1;
    std::uint64_t freed = 0;
    TreeRemover remover(removing_.ok() ? removing_.get() : -1, store_.stop);
    for (Chosen& c : chosen_) {
        const Entry& e = s_.entries[c.index];
        if (c.state == Chosen::gone) {
            records::remove(records_fd, e.id);
            continue;
        }
        if (c.state != Chosen::aside_now && c.state != Chosen::in_place) continue;
        // A stop leaves the rest in ".removing" for the next open; they are out of the index.
        int err = 0;
        if (c.state == Chosen::aside_now) {
            err = remover.remove(removing_.get(), c.aside);
        } else {
            auto f = folder_of(c);
            err = f ? remover.remove(f->get(), c.name) : f.error().code;
        }
        if (err == ECANCELED) break;
        if (err == 0 || err == ENOENT) {
            c.state = Chosen::removed;
            freed += e.size_bytes;
            records::remove(records_fd, e.id);
            continue;
        }
        keep_listed(c, err);
    }
    // Folders removed where they lie that a stop left untouched are listed again.
    for (Chosen& c : chosen_) {
        if (c.state != Chosen::in_place) continue;
        c.state = Chosen::listed;
        relist_ = true;
    }
    return freed;
}

std::expected<std::uint64_t, QError> Purge::run(
    const std::function<bool(const Entry&)>& is_chosen) {
    if (auto c = choose(is_chosen); !c) return std::unexpected(c.error());
    if (auto r = open_removing(); !r) return std::unexpected(io_err(r.error()));
    move_aside();
    if (auto w = write_index(s_, cache_, still_listed()); !w) {
        put_back_all();
        return std::unexpected(io_err(w.error()));
    }
    const std::uint64_t freed = remove_chosen();
    if (relist_) {
        if (auto w = write_index(s_, cache_, still_listed()); !w)
            return std::unexpected(io_err(w.error()));
    }
    if (first_error_ != 0) return std::unexpected(io_err(IoError::sys(first_error_)));
    return freed;
}

}  // namespace

std::expected<std::uint64_t, QError> Store::purge(
    const std::function<bool(const Entry&)>& is_chosen) const {
    Cache& cache = this->cache();
    auto session = begin(root, cache);
    if (!session) return std::unexpected(io_err(session.error()));
    return Purge(*this, cache, *session).run(is_chosen);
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
