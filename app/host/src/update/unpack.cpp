/*
 * Unpacks a gzip-compressed tar held in memory into a folder given as a descriptor, one entry at a
 * time. run first decodes the whole gzip stream with zlib to prove it is complete, then reads
 * headers with libarchive and hands each entry to entry. entry uses inside_bundle to pin every
 * name under a single top-level ".app" folder, and open_parent to walk to the holding folder with
 * openat and O_NOFOLLOW, creating missing folders on the way. Written file lengths add up in a
 * byte total shared across entries. Folders are recorded in folders_ and get their modes and times
 * only from finish_folders, which run calls after the last entry.
 */
#include "unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "files.hpp"

namespace sorvane_host::update {
namespace {

// Cap on the number of components in one entry name; open_parent opens one folder per component,
// so this also bounds the length of its descriptor walk.
constexpr std::size_t kMaxDepth = 128;

using Components = std::vector<std::string>;

// Lets run hold the reader in a unique_ptr, so every early return frees it.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive error and link strings may be null; this keeps message building from constructing a
// std::string from a null pointer.
std::string shown(const char* name) {
    return name != nullptr ? std::string(name) : std::string("(no name)");
}

// The components of a relative name inside the archive ("." and empty components dropped).
std::expected<Components, std::string> components_of(std::string_view name) {
    // Example: "A.app//Contents/./x" gives {"A.app","Contents","x"}; "a/../b" is refused outright
    // even though it would stay inside; an empty name or "./" gives an empty list.
    if (name.starts_with('/')) return std::unexpected("an absolute name: " + std::string(name));
    Components out;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part == "..")
            return std::unexpected("a name with a \"..\" component: " + std::string(name));
        if (!part.empty() && part != ".") out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return out;
}

// A symbolic link's target may climb with leading ".." components, but not above the bundle
// folder, and then only descend. Climbing is counted from the link's own folder, which is a
// real folder (nothing is unpacked below a link), so the target cannot leave the bundle even
// through other links, which are held to the same rule.
bool link_stays_inside(const Components& link, std::string_view target) {
    // An empty or absolute target is refused before counting.
    if (target.empty() || target.starts_with('/')) return false;
    // Folders between the bundle folder and the link: how far the target may climb.
    const std::size_t depth = link.size() - 2;
    // The link has at least two components here, because entry refuses any non-folder at the top
    // level. Example: link "A.app/Contents/MacOS/l" gives depth 2, so "../../Resources/x" passes
    // and "../../../x" fails on its third climb.
    std::size_t climbs = 0;
    bool descending = false;
    while (!target.empty()) {
        const auto slash = target.find('/');
        const std::string_view part = target.substr(0, slash);
        if (part == "..") {
            // Once a plain component has been seen, any later ".." is refused, so "x/../y" fails
            // even though it ends inside.
            if (descending || ++climbs > depth) return false;
        } else if (!part.empty() && part != ".") {
            descending = true;
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
    return true;
}

// The whole gzip stream must be there and intact (each member's length and checksum trailer
// checked): a tar reader stops quietly at an entry boundary, so a cut archive could otherwise
// unpack as a bundle with files missing. Several members follow each other as in one stream;
// zero bytes after the last one (block padding) are ignored, anything else is refused.
std::expected<void, std::string> gzip_complete(std::span<const std::uint8_t> data) {
    // Scratch output buffer of 64 KiB; the decoded bytes are thrown away, only whether decoding
    // reaches each member's end matters.
    std::vector<unsigned char> sink(1 << 16);
    std::size_t at = 0;
    // Each pass decodes one gzip member; the loop repeats while the next two bytes are the gzip
    // header bytes 0x1f 0x8b.
    do {
        // 16 + MAX_WBITS makes zlib expect a gzip wrapper, so it checks each member's trailer
        // length and CRC before reporting Z_STREAM_END.
        z_stream z{};
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
            return std::unexpected(std::string("it cannot be read: out of memory"));
        int rc = Z_OK;
        while (rc == Z_OK) {
            if (z.avail_in == 0) {
                // avail_in is a uInt, so input is fed in pieces of at most 1 GiB.
                const auto take = std::min<std::size_t>(data.size() - at, 1u << 30);
                z.next_in = const_cast<Bytef*>(data.data() + at);
                z.avail_in = static_cast<uInt>(take);
                at += take;
                // Input ran out before the member ended; rc is still Z_OK, so the check below
                // reports the stream as cut short.
                if (take == 0) break;
            }
            z.next_out = sink.data();
            z.avail_out = static_cast<uInt>(sink.size());
            rc = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress with the current buffers; treating it as Z_OK
            // lets the loop refill input or stop at its end.
            if (rc == Z_BUF_ERROR) rc = Z_OK;
        }
        // Hands back bytes zlib did not consume, so at points just past this member's trailer,
        // where the next member or padding starts.
        at -= z.avail_in;
        inflateEnd(&z);
        if (rc != Z_STREAM_END)
            return std::unexpected(
                std::string("it cannot be read: the gzip stream is cut short or damaged"));
    } while (data.size() - at >= 2 && data[at] == 0x1f && data[at + 1] == 0x8b);
    // Only zero bytes may follow the last member.
    for (; at < data.size(); ++at) {
        if (data[at] != 0)
            return std::unexpected(
                std::string("it cannot be read: data after the end of the gzip stream"));
    }
    return {};
}

// A folder whose mode and time are set by finish_folders. Folders created implicitly by
// open_parent get mode 0755 and UTIME_OMIT, which leaves their time as it is.
struct Folder {
    Components path;
    mode_t mode;
    timespec mtime;
};

// Used once per archive: run drives it, and the fields below carry state between entries.
class Unpacker {
  public:
    Unpacker(int root_fd, const UnpackLimits& limits) : root_(root_fd), limits_(limits) {}

    std::expected<std::string, std::string> run(std::span<const std::uint8_t> data);

  private:
    std::expected<void, std::string> entry(archive* a, archive_entry* e);
    // The entry's components, checked to lie inside the one bundle folder.
    std::expected<Components, std::string> inside_bundle(const char* name);
    // Opens the folder that holds `path` (its components but the last), creating missing
    // folders; never through a link.
    std::expected<UniqueFd, std::string> open_parent(const Components& path);
    std::expected<void, std::string> write_file(archive* a, archive_entry* e, int parent,
                                                const Components& path);
    std::expected<void, std::string> finish_folders();

    // Not owned: open_parent works on a dup of it and the caller closes it.
    int root_;
    UnpackLimits limits_;
    // Empty until the first entry below the archive root names the bundle folder.
    std::string bundle_;
    // Sum of written file lengths; it never exceeds limits_.max_bytes, so max_bytes - bytes_ does
    // not wrap. Hard links add nothing.
    std::uint64_t bytes_ = 0;
    // Folders awaiting their final mode and time; at most one record per path, as entry replaces
    // an earlier one.
    std::vector<Folder> folders_;
};

// Example: the first entry "Foo.app/Contents" sets bundle_ to "Foo.app"; a later "Bar.app/x" is
// refused. A top component of just ".app" fails the length test.
std::expected<Components, std::string> Unpacker::inside_bundle(const char* name) {
    if (name == nullptr) return std::unexpected(std::string("an entry without a name"));
    auto path = components_of(name);
    if (!path) return std::unexpected(path.error());
    // The root is returned before the depth and bundle checks, so it never sets bundle_.
    if (path->empty()) return path;  // the archive's own root ("./")
    if (path->size() > kMaxDepth)
        return std::unexpected("folders nested deeper than " + std::to_string(kMaxDepth) +
                               " levels: " + std::string(name));
    const std::string& top = path->front();
    if (bundle_.empty()) {
        if (top.size() <= 4 || !top.ends_with(".app"))
            return std::unexpected("something that is not an application bundle: " +
                                   std::string(name));
        bundle_ = top;
    } else if (top != bundle_) {
        return std::unexpected("more than one top-level entry: " + bundle_ + " and " + top);
    }
    return path;
}

std::expected<UniqueFd, std::string> Unpacker::open_parent(const Components& path) {
    // A duplicate, so the UniqueFd closing it leaves root_ open.
    UniqueFd fd(::dup(root_));
    if (!fd) return std::unexpected(os_error("cannot open the unpack folder", errno));
    Components so_far;
    // Stops before the last component: for {"A.app","Contents","x"} it opens A.app, then Contents.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const std::string& name = path[i];
        so_far.push_back(name);
        // O_NOFOLLOW with O_DIRECTORY makes a link or a file in the way fail with ELOOP or
        // ENOTDIR, which is refused below as an entry below a link.
        int next =
            ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // Created 0700 so the owner can write into it until finish_folders sets its mode;
            // EEXIST is tolerated and the open is retried.
            if (::mkdirat(fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(os_error("cannot create a folder of the update", errno));
            // Recorded so finish_folders gives it a mode; if the archive later names this folder,
            // entry replaces the record with the archive's mode and time.
            folders_.push_back({so_far, 0755, {0, UTIME_OMIT}});
            next =
                ::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                return std::unexpected("an entry below a link or a file: " + name);
            return std::unexpected(os_error("cannot open a folder of the update", errno));
        }
        fd.reset(next);
    }
    return fd;
}

std::expected<void, std::string> Unpacker::write_file(archive* a, archive_entry* e, int parent,
                                                      const Components& path) {
    const std::string& name = path.back();
    // The declared size is checked before the file is created; a negative size counts as zero.
    if (archive_entry_size_is_set(e)) {
        const auto declared =
            static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e)));
        if (declared > limits_.max_bytes - bytes_)
            return std::unexpected("more than " + std::to_string(limits_.max_bytes) +
                                   " bytes when unpacked");
    }
    UniqueFd fd(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        if (errno == EEXIST) return std::unexpected("an entry named twice: " + name);
        return std::unexpected(os_error("cannot create a file of the update", errno));
    }
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        // Blocks carry their own offsets, so holes of sparse files are skipped rather than
        // written.
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // Warnings are accepted; only errors stop the unpacking.
        if (r < ARCHIVE_WARN)
            return std::unexpected("it cannot be read: " + shown(archive_error_string(a)));
        // Each block's end is checked against the budget left. Example: max_bytes 100, bytes_ 90,
        // a block at offset 8 of size 4 ends at 12 > 10 and is refused.
        if (offset < 0 || static_cast<std::uint64_t>(offset) + size > limits_.max_bytes - bytes_)
            return std::unexpected("more than " + std::to_string(limits_.max_bytes) +
                                   " bytes when unpacked");
        const auto* p = static_cast<const char*>(block);
        // pwrite may write less than asked; the loop continues from where it stopped and retries
        // after EINTR.
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd.get(), p + done, size - done,
                                       static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(os_error("cannot write a file of the update", errno));
            }
            done += static_cast<std::size_t>(n);
        }
    }
    // The file length is the highest byte written, which is what is added to bytes_.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(os_error("cannot write a file of the update", errno));
    bytes_ += static_cast<std::uint64_t>(st.st_size);
    // A sparse file's declared length, when the data blocks ended earlier.
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > st.st_size &&
        ::ftruncate(fd.get(), archive_entry_size(e)) != 0)
        return std::unexpected(os_error("cannot write a file of the update", errno));
    // The mask drops set-user-id, set-group-id and sticky bits.
    if (::fchmod(fd.get(), archive_entry_perm(e) & 0777) != 0)
        return std::unexpected(
            os_error("cannot set the permissions of a file of the update", errno));
    // Access time is left alone; the modification time comes from the archive. A failure to set it
    // is ignored.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}};
    ::futimens(fd.get(), times);
    // Flushed now, so every file is on disk before unpack_bundle returns.
    if (::fsync(fd.get()) != 0)
        return std::unexpected(os_error("cannot write a file of the update", errno));
    return {};
}

std::expected<void, std::string> Unpacker::entry(archive* a, archive_entry* e) {
    auto path = inside_bundle(archive_entry_pathname(e));
    if (!path) return std::unexpected(path.error());
    // The archive's root creates nothing, but it must be a folder entry.
    if (path->empty()) {
        if (archive_entry_filetype(e) != AE_IFDIR)
            return std::unexpected(std::string("an entry that names the archive's root"));
        return {};
    }
    const char* hardlink = archive_entry_hardlink(e);
    const mode_t type = archive_entry_filetype(e);
    // The top-level component must itself be a folder entry, not a file, link or hard link.
    if (path->size() == 1 && (hardlink != nullptr || type != AE_IFDIR))
        return std::unexpected("an application bundle that is not a folder: " + path->front());

    // Creates any missing ancestors before the type is examined, so even a refused entry may leave
    // folders behind.
    auto parent = open_parent(*path);
    if (!parent) return std::unexpected(parent.error());
    const std::string& name = path->back();

    // The link target is held to the same bundle rule as entry names.
    if (hardlink != nullptr) {
        auto target = inside_bundle(hardlink);
        if (!target) return std::unexpected("a hard link to " + target.error());
        if (target->size() < 2) return std::unexpected("a hard link to the bundle folder: " + name);
        auto target_parent = open_parent(*target);
        if (!target_parent) return std::unexpected(target_parent.error());
        // The target must already exist and not be a folder, so a hard link can only reach a file
        // unpacked earlier.
        struct stat st {};
        if (::fstatat(target_parent->get(), target->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
                0 ||
            S_ISDIR(st.st_mode))
            return std::unexpected("a hard link to something that is not an earlier file: " +
                                   std::string(hardlink));
        if (::linkat(target_parent->get(), target->back().c_str(), parent->get(), name.c_str(),
                     0) != 0) {
            if (errno == EEXIST) return std::unexpected("an entry named twice: " + name);
            return std::unexpected(os_error("cannot create a hard link of the update", errno));
        }
        return {};
    }

    switch (type) {
        case AE_IFREG:
            return write_file(a, e, parent->get(), *path);
        case AE_IFDIR: {
            // Made 0700 for the same reason as in open_parent; an existing name passes only if it
            // is a real folder, not a link to one.
            if (::mkdirat(parent->get(), name.c_str(), 0700) != 0) {
                struct stat st {};
                if (errno != EEXIST ||
                    ::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISDIR(st.st_mode))
                    return std::unexpected(os_error("cannot create a folder of the update", errno));
                // Named again: the last entry's mode and time hold.
                std::erase_if(folders_, [&](const Folder& f) { return f.path == *path; });
            }
            // Only the permission bits are kept; the real mode is applied by finish_folders.
            folders_.push_back({*path,
                                static_cast<mode_t>(archive_entry_perm(e) & 0777),
                                {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}});
            return {};
        }
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(e);
            // The target text is checked before anything is created; symlinkat makes the link
            // itself and follows nothing.
            if (target == nullptr || !link_stays_inside(*path, target))
                return std::unexpected(
                    std::string("a link that points outside the application bundle: ") +
                    archive_entry_pathname(e) + " -> " + shown(target));
            if (::symlinkat(target, parent->get(), name.c_str()) != 0) {
                if (errno == EEXIST) return std::unexpected("an entry named twice: " + name);
                return std::unexpected(os_error("cannot create a link of the update", errno));
            }
            return {};
        }
        case AE_IFCHR:
        case AE_IFBLK:
            return std::unexpected("a device file: " + std::string(archive_entry_pathname(e)));
        case AE_IFIFO:
            return std::unexpected("a FIFO: " + std::string(archive_entry_pathname(e)));
        // Sockets and any other type end up here.
        default:
            return std::unexpected("an entry of an unsupported type: " +
                                   std::string(archive_entry_pathname(e)));
    }
}

// Folder modes and times are set last (deepest first), so that a read-only folder does not
// block the entries unpacked into it, and writing into a folder does not change its time.
std::expected<void, std::string> Unpacker::finish_folders() {
    // Deepest first: {"A.app","Contents"} is finished before {"A.app"}, so a parent is closed to
    // writing only after everything below it is done. stable_sort keeps archive order among equal
    // depths.
    std::stable_sort(folders_.begin(), folders_.end(), [](const Folder& a, const Folder& b) {
        return a.path.size() > b.path.size();
    });
    for (const Folder& f : folders_) {
        Components child = f.path;
        // open_parent skips the last component, so a dummy one makes it open the folder itself.
        child.emplace_back("-");  // open_parent opens the folder itself
        auto fd = open_parent(child);
        if (!fd) return std::unexpected(fd.error());
        const timespec times[2] = {{0, UTIME_OMIT}, f.mtime};
        ::futimens(fd->get(), times);
        // Owner read and search are always added, so open_parent can still walk through folders
        // already finished.
        if (::fchmod(fd->get(), f.mode | S_IRUSR | S_IXUSR) != 0 || ::fsync(fd->get()) != 0)
            return std::unexpected(os_error("cannot finish a folder of the update", errno));
    }
    // Flushes the unpack folder so the new bundle folder's entry in it reaches the disk.
    if (::fsync(root_) != 0)
        return std::unexpected(os_error("cannot finish the unpack folder", errno));
    return {};
}

std::expected<std::string, std::string> Unpacker::run(std::span<const std::uint8_t> data) {
    // The whole stream is checked before anything is written.
    if (auto ok = gzip_complete(data); !ok) return std::unexpected(ok.error());
    std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
    if (!a) return std::unexpected(std::string("it cannot be read: out of memory"));
    // Only the gzip filter and the tar format are enabled, so any other kind of archive fails to
    // open or read.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
        return std::unexpected("it cannot be read: " + shown(archive_error_string(a.get())));
    std::uint64_t entries = 0;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        // Warnings are accepted, as in write_file.
        if (r < ARCHIVE_WARN)
            return std::unexpected("it cannot be read: " + shown(archive_error_string(a.get())));
        // Counted before the entry is handled: max_entries 0 refuses any archive with an entry,
        // including a root-only one.
        if (++entries > limits_.max_entries)
            return std::unexpected("more than " + std::to_string(limits_.max_entries) + " entries");
        if (auto ok = entry(a.get(), e); !ok) return std::unexpected(ok.error());
    }
    // An archive holding nothing, or only its root, never set bundle_.
    if (bundle_.empty()) return std::unexpected(std::string("no application bundle"));
    // Must come after the last entry, since folders_ is complete only then.
    if (auto ok = finish_folders(); !ok) return std::unexpected(ok.error());
    return bundle_;
}

}  // namespace

// Prefixes every refusal with the same phrase; success passes the bundle folder name through.
std::expected<std::string, std::string> unpack_bundle(std::span<const std::uint8_t> archive,
                                                      int dir_fd, const UnpackLimits& limits) {
    Unpacker u(dir_fd, limits);
    auto r = u.run(archive);
    if (!r) return std::unexpected("the update archive was refused: " + r.error());
    return r;
}

}  // namespace sorvane_host::update
