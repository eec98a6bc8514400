// Store::restore: an entry's item back to its original place, through real folders only, onto
// an empty place.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "layout.hpp"
#include "records.hpp"
#include "session.hpp"
#include "sorvane_core/paths.hpp"
#include "sorvane_core/text.hpp"

namespace sorvane_core::quarantine {
namespace fs = std::filesystem;

namespace {

using detail::Fd;

// An open folder and a name inside it.
struct Place {
    Fd folder;
    std::string name;
};

// Where the item lies: inside the quarantine, every folder on the way a real folder.
std::expected<Place, QError> stored_place(const Store& store, int root_fd, const Entry& entry) {
    if (auto in = store.assert_inside(entry.stored_path); !in) return std::unexpected(in.error());
    const auto rel = layout::relative_below(entry.stored_path, store.root);
    if (!rel) return std::unexpected(outside_store(entry.stored_path));
    const auto [dir, name] = layout::split_last(*rel);
    auto from = layout::folder_below(root_fd, dir);
    if (!from) {
        const int err = from.error().code;
        if (err == ELOOP || err == ENOTDIR)
            return std::unexpected(outside_store(entry.stored_path));
        return std::unexpected(io_err(IoError::sys(err)));
    }
    Place out{std::move(*from), std::string(name)};
    if (!layout::exists_at(out.folder.get(), out.name.c_str()))
        return std::unexpected(io_err(IoError::sys(errno)));
    return out;
}

// Where the item goes: below the home folder, through real folders only (missing ones made),
// onto an empty place.
std::expected<Place, QError> original_place(const Store& store, const Entry& entry) {
    const std::string original_text = text::of_path(entry.original_path);
    const auto rel = layout::relative_below(entry.original_path, store.home);
    if (!rel || !entry.original_path.native().starts_with('/'))
        return std::unexpected(refused(original_text + " fora da sua pasta pessoal"));
    // Never into the store's own folder, where the next open would take the item for a purge's
    // leftover or an entry of its own (only an edited index names such a place).
    if (paths::is_under(entry.original_path, store.root))
        return std::unexpected(refused(original_text + " fica dentro da quarentena"));
    const auto [dir, name] = layout::split_last(*rel);
    if (paths::has_nul(store.home.native()))
        return std::unexpected(io_err(IoError::other(paths::kNulByte)));
    Fd home_fd(::open(store.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home_fd.ok()) return std::unexpected(io_err(IoError::sys(errno)));
    auto to = layout::folder_below(home_fd.get(), dir);
    const std::string to_name(name);
    if (to) {
        if (layout::exists_at(to->get(), to_name.c_str()))
            return std::unexpected(QError{QError::AlreadyExists{entry.original_path}});
    } else if (to.error().code == ENOENT) {
        to = layout::folder_below(home_fd.get(), dir, /*create=*/true);
    }
    if (to) return Place{std::move(*to), to_name};
    if (!layout::link_on_the_way(home_fd.get(), dir))
        return std::unexpected(io_err(IoError{to.error(), {}}));
    // A finding under a folder the home reaches through a link was checked and moved at its
    // real place: it goes back there when that place lies inside the home (and outside the
    // quarantine), opened again from the root without following links.
    auto real = layout::linked_place_in_home(store.home, dir, store.root);
    if (!real) return std::unexpected(refused(original_text + " passa por um link simbólico"));
    if (layout::exists_at(real->get(), to_name.c_str()))
        return std::unexpected(QError{QError::AlreadyExists{entry.original_path}});
    return Place{std::move(*real), to_name};
}

}  // namespace

std::expected<fs::path, QError> Store::restore(std::string_view id) const {
    Cache& cache = this->cache();
    auto session = begin(root, cache);
    if (!session) return std::unexpected(session.error());
    Session& s = *session;
    const int root_fd = s.root.get();

    auto it = std::find_if(s.entries.begin(), s.entries.end(),
                           [&](const Entry& e) { return e.id == id; });
    if (it == s.entries.end()) return std::unexpected(QError{QError::NotFound{std::string(id)}});
    const Entry entry = *it;
    const auto position = it - s.entries.begin();

    auto from = stored_place(*this, root_fd, entry);
    if (!from) return std::unexpected(from.error());
    auto to = original_place(*this, entry);
    if (!to) return std::unexpected(to.error());

    // The entry leaves the index first, its record staying until the item is back: a crash in
    // between finds the item in the quarantine and its record lists it again. On a full disk the
    // smaller index takes the old one's place (see write_index), and the move needs no space.
    auto records = records::open_folder(root_fd);
    if (!records) return std::unexpected(io_err(records.error()));
    if (layout::has_record_name(entry.id) &&
        !layout::exists_at(records->get(), layout::record_name(entry.id).c_str())) {
        if (auto w = records::write(records->get(), entry); !w)
            return std::unexpected(io_err(w.error()));
    }
    s.entries.erase(s.entries.begin() + position);
    s.entries_changed();
    if (auto w = write_index(s, cache, s.entries); !w) return std::unexpected(io_err(w.error()));

    if (const int err = detail::rename_exclusive(from->folder.get(), from->name.c_str(),
                                                 to->folder.get(), to->name.c_str());
        err != 0) {
        s.in_order = false;
        s.entries.insert(s.entries.begin() + position, entry);
        s.entries_changed();
        (void)write_index(s, cache, s.entries);  // if this fails, the record lists it again
        if (err == EEXIST)
            return std::unexpected(QError{QError::AlreadyExists{entry.original_path}});
        return std::unexpected(io_err(IoError::sys(err)));
    }
    // The folder goes before the record: a record without its folder is dropped at the next
    // open, an empty folder without a record would stay.
    layout::remove_entry_folder_if_empty(root_fd, entry.id);
    records::remove(records->get(), entry.id);
    return entry.original_path;
}

}  // namespace sorvane_core::quarantine
