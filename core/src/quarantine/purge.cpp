// The three purges: chosen entry folders deleted for good, each entry out of the index before
// its folder goes.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <unordered_set>

#include "layout.hpp"
#include "records.hpp"
#include "session.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"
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
    void open_removing();
    void move_aside();
    std::uint64_t remove_chosen();
    int remove_contents(const Chosen& c, TreeRemover& remover);
    void drop_emptied_folders();
    void keep_listed(Chosen& c, int err);
    void drop_unlisted();
    bool changed() const;
    std::expected<Fd, OsError> folder_of(const Chosen& c) const {
        return layout::folder_below(root_fd_, c.dir);
    }
    void note(QError e) {
        if (!first_error_) first_error_ = std::move(e);
    }
    void note(int err) { note(io_err(IoError::sys(err))); }

    const Store& store_;
    Store::Cache& cache_;
    Session& s_;
    int root_fd_;
    std::vector<Chosen> chosen_;
    Fd removing_;
    std::optional<QError> first_error_;
    std::string other_volume_;  // after EXDEV: the mounted folder below the entry folder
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

// The folder ".removing", made at every open. Where it is missing and cannot be made (a full
// disk), the folders are removed where they lie.
void Purge::open_removing() {
    if (chosen_.empty()) return;
    if (::mkdirat(root_fd_, layout::kRemoving, 0777) != 0 && errno != EEXIST) return;
    removing_ = detail::open_folder_at(root_fd_, layout::kRemoving, Links::refuse);
}

// Out of the way first: each chosen folder moves into ".removing" (a rename, which needs no
// free space), so that a crash at any later moment leaves no listed entry half deleted: the
// next open finishes the removal of what lies there and drops its entry.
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
        if (!c.dir.empty() || !layout::has_record_name(c.name) || !removing_.ok()) {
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

// The entries whose folders went (or were gone) leave the session's list, in place: a copy of
// the hundred thousand that stay would cost more than the purge of one. The chosen positions are
// of no use afterwards.
void Purge::drop_unlisted() {
    std::vector<char> drop(s_.entries.size(), 0);
    bool any = false;
    for (const Chosen& c : chosen_) {
        if (c.state == Chosen::listed) continue;
        drop[c.index] = 1;
        any = true;
    }
    if (!any) return;
    // Each entry is looked at in its own place before anything moves into it.
    const Entry* first = s_.entries.data();
    std::erase_if(s_.entries, [&](const Entry& e) { return drop[&e - first] != 0; });
    s_.entries_changed();
}

bool Purge::changed() const {
    for (const Chosen& c : chosen_)
        if (c.state != Chosen::listed) return true;
    return false;
}

// A folder that cannot be removed: the entry stays listed with what is left of its folder (back
// in its place), and the purge goes on with the others. A mount inside it is named.
void Purge::keep_listed(Chosen& c, int err) {
    const Entry& e = s_.entries[c.index];
    if (err == EXDEV) {
        note(refused(text::of_path(store_.root / e.id / other_volume_) + kOtherVolume));
    } else {
        note(err);
    }
    auto f = folder_of(c);
    if (c.state == Chosen::in_place ||
        (f && detail::rename_exclusive(removing_.get(), c.aside.c_str(), f->get(),
                                       c.name.c_str()) == 0)) {
        c.state = Chosen::listed;
    }
}

// Removes what a folder moved aside holds, keeping the folder itself until the index no longer
// lists its entry: a crash in between still finds it in ".removing", and the next open drops
// the entry. 0 or the errno of the first part that could not go.
int Purge::remove_contents(const Chosen& c, TreeRemover& remover) {
    auto folder = detail::Folder::open_in(removing_.get(), c.aside.c_str(), Links::refuse);
    // Not a folder (an edited quarantine holds a link or a file there): it goes as it is.
    if (!folder && (folder.error().code == ELOOP || folder.error().code == ENOTDIR))
        return remover.remove(removing_.get(), c.aside);
    if (!folder) return folder.error().code;
    std::vector<std::string> names;
    while (const auto* de = folder->next()) names.emplace_back(de->d_name);
    const Fd fd = folder->take_fd();
    for (const std::string& n : names) {
        if (const int err = remover.remove(fd.get(), n); err != 0 && err != ENOENT) {
            other_volume_ = remover.other_volume().empty() ? n : n + "/" + remover.other_volume();
            return err;
        }
    }
    return 0;
}

// The folders emptied by this purge go once the index no longer lists their entries (one that
// stays is removed at the next open).
void Purge::drop_emptied_folders() {
    for (const Chosen& c : chosen_) {
        if (c.state == Chosen::removed && !c.aside.empty() &&
            ::unlinkat(removing_.get(), c.aside.c_str(), AT_REMOVEDIR) != 0)
            s_.in_order = false;
    }
}

// Removes the chosen folders; the sum of the recorded sizes removed.
std::uint64_t Purge::remove_chosen() {
    auto records = records::open_folder(root_fd_);
    const int records_fd = records ? records->get() : -1;
    // Records left of purged entries are dropped at the next open.
    if (!records) s_.in_order = false;
    std::uint64_t freed = 0;
    TreeRemover remover(removing_.ok() ? removing_.get() : root_fd_, store_.stop);
    for (Chosen& c : chosen_) {
        const Entry& e = s_.entries[c.index];
        if (c.state == Chosen::gone) {
            records::remove(records_fd, e.id);
            continue;
        }
        if (c.state != Chosen::aside_now && c.state != Chosen::in_place) continue;
        // A stop leaves the rest in ".removing" for the next open, out of the index.
        int err = 0;
        if (c.state == Chosen::aside_now) {
            err = remove_contents(c, remover);
        } else {
            auto f = folder_of(c);
            err = f ? remover.remove(f->get(), c.name) : f.error().code;
            other_volume_ = remover.other_volume();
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
    // Folders removed where they lie that a stop left untouched stay listed.
    for (Chosen& c : chosen_) {
        if (c.state == Chosen::in_place) c.state = Chosen::listed;
    }
    return freed;
}

// Removes first and writes the index after, so a purge needs no free space: the index it
// writes is smaller than the one it replaces, and the space of the removed folders is free.
std::expected<std::uint64_t, QError> Purge::run(
    const std::function<bool(const Entry&)>& is_chosen) {
    if (auto c = choose(is_chosen); !c) return std::unexpected(c.error());
    open_removing();
    move_aside();
    const std::uint64_t freed = remove_chosen();
    const bool changed = this->changed();
    drop_unlisted();
    if (auto w = write_index(s_, cache_, s_.entries); !w && changed)
        return std::unexpected(io_err(w.error()));
    drop_emptied_folders();
    // A stop or a failure may leave folders in ".removing" for the next open.
    if (first_error_ || store_.stop.stop_requested()) s_.in_order = false;
    // An index that nothing changed and that could not be written again is still right.
    if (first_error_) return std::unexpected(*first_error_);
    return freed;
}

}  // namespace

std::expected<std::uint64_t, QError> Store::purge(
    const std::function<bool(const Entry&)>& is_chosen) const {
    Cache& cache = this->cache();
    auto session = begin(root, cache);
    if (!session) return std::unexpected(session.error());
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
