// Folder listing on Linux: the kernel's bulk directory read (getdents64) into a buffer owned by
// the listing, the entries read in place. Compared with the C library's directory stream this
// spares the stream's own status and flag calls at every open and its allocation: each thread
// keeps one spare listing buffer for the next folder it lists.
#include <dirent.h>
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "file_system.hpp"

namespace sorvane_core::detail {

struct Folder::Listing {
    // Big enough for a whole folder of a few hundred entries in one read.
    static constexpr std::size_t kBuffer = 32 * 1024;

    Fd fd;
    std::size_t pos = 0;
    std::size_t end = 0;
    bool done = false;
    alignas(8) char buf[kBuffer];
};

namespace {

// Where the fields of one kernel record (struct linux_dirent64) lie: d_ino (8 bytes), d_off (8),
// d_reclen (2), d_type (1), then the name ending in NUL.
constexpr std::size_t kOffAt = 8;
constexpr std::size_t kReclenAt = 16;
constexpr std::size_t kTypeAt = 18;
constexpr std::size_t kNameAt = 19;

// One spare listing per thread, so that a walk lists folder after folder without allocating.
thread_local std::unique_ptr<Folder::Listing> t_spare;

// Whether the record at `rec`, the last of a read, ended the listing. The kernel puts in the last
// record's d_off the position the next read starts from; ext4's hashed folders (every folder of
// one block or more) and btrfs move it to the largest position a file can have once the last
// entry is read, and nothing can follow that. File systems that end elsewhere (tmpfs, XFS,
// ext4's inline folders, 32-bit positions) simply get one more read, which returns nothing. This
// spares a system call per folder; only a file system that gave that very position to an entry
// in the middle of a folder (none of the common ones does) would lose the entries after it.
bool ends_listing(const char* rec) {
    std::int64_t off = 0;
    std::memcpy(&off, rec + kOffAt, sizeof off);
    return off == std::numeric_limits<std::int64_t>::max();
}

}  // namespace

void Folder::Release::operator()(Listing* l) const {
    l->fd.reset();
    if (t_spare == nullptr) {
        t_spare.reset(l);
    } else {
        delete l;
    }
}

std::expected<Folder, OsError> Folder::from_fd(int fd) {
    if (fd < 0) return std::unexpected(OsError{errno});
    Listing* l = t_spare.release();
    if (l == nullptr) l = new Listing;
    l->fd = Fd(fd);
    l->pos = 0;
    l->end = 0;
    l->done = false;
    Folder f;
    f.listing_.reset(l);
    return f;
}

int Folder::fd() const {
    return listing_->fd.get();
}

Fd Folder::take_fd() {
    Fd out(listing_->fd.release());
    listing_.reset();
    return out;
}

const DirEntry* Folder::next() {
    Listing& l = *listing_;
    for (;;) {
        if (l.pos >= l.end) {
            if (l.done) return nullptr;
            const ssize_t n = ::getdents64(l.fd.get(), l.buf, Listing::kBuffer);
            if (n <= 0) {
                l.done = true;
                error_ = n < 0 ? errno : 0;
                return nullptr;
            }
            l.pos = 0;
            l.end = static_cast<std::size_t>(n);
        }
        const char* rec = l.buf + l.pos;
        unsigned short reclen = 0;
        std::memcpy(&reclen, rec + kReclenAt, sizeof reclen);
        if (reclen == 0) {  // never from a sound kernel; stop rather than loop
            l.done = true;
            l.pos = l.end;
            error_ = EIO;
            return nullptr;
        }
        l.pos += reclen;
        if (l.pos >= l.end) l.done = ends_listing(rec);
        const char* name = rec + kNameAt;
        if (is_dot_or_dot_dot(name)) continue;
        entry_.d_name = name;
        entry_.d_type = static_cast<unsigned char>(rec[kTypeAt]);
        return &entry_;
    }
}

}  // namespace sorvane_core::detail
