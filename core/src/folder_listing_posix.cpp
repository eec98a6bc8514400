// Folder listing on systems without a bulk directory read of their own: the C library's
// directory stream (fdopendir/readdir).
#include <dirent.h>
#include <fcntl.h>

#include "file_system.hpp"

namespace sorvane_core::detail {

struct Folder::Listing {
    DIR* dir = nullptr;
};

void Folder::Release::operator()(Listing* l) const {
    if (l->dir != nullptr) ::closedir(l->dir);
    delete l;
}

std::expected<Folder, OsError> Folder::from_fd(int fd) {
    if (fd < 0) return std::unexpected(OsError{errno});
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(OsError{err});
    }
    Folder f;
    f.listing_.reset(new Listing{dir});
    return f;
}

int Folder::fd() const {
    return ::dirfd(listing_->dir);
}

Fd Folder::take_fd() {
    // The stream owns its descriptor: keep a duplicate and close the stream.
    Fd out(::fcntl(fd(), F_DUPFD_CLOEXEC, 0));
    listing_.reset();
    return out;
}

const DirEntry* Folder::next() {
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(listing_->dir);
        if (e == nullptr) {
            error_ = errno;
            return nullptr;
        }
        if (is_dot_or_dot_dot(e->d_name)) continue;
        entry_.d_name = e->d_name;
        entry_.d_type = e->d_type;
        return &entry_;
    }
}

}  // namespace sorvane_core::detail
