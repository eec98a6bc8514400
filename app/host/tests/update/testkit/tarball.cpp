/*
 * Builds a gzip-compressed tar archive in memory from entries recorded by chained calls. Each
 * adder appends one Entry (kind, name, content or link target, mode, size) to entries_ and returns
 * *this, so one expression can describe a whole archive; tree turns a real folder into such
 * entries. gzip then runs a libarchive writer whose callback appends every output byte to a
 * string, writes one header per entry in the order the entries were added, streams file bytes or
 * generated zeros, and returns the finished bytes. Names and link targets go into the headers as
 * given, whatever they contain.
 */
#include "tarball.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace update_testkit {

namespace fs = std::filesystem;

Tarball& Tarball::file(const std::string& name, const std::string& content, unsigned mode) {
    // The announced size is taken from the content, so header and data always agree for plain
    // files.
    entries_.push_back({Entry::File, name, content, mode, content.size()});
    return *this;
}
Tarball& Tarball::dir(const std::string& name, unsigned mode) {
    entries_.push_back({Entry::Dir, name, {}, mode, 0});
    return *this;
}
Tarball& Tarball::symlink(const std::string& name, const std::string& target) {
    // The target is kept in content; gzip writes it as the link text.
    entries_.push_back({Entry::Symlink, name, target, 0777, 0});
    return *this;
}
Tarball& Tarball::hardlink(const std::string& name, const std::string& target) {
    // The target is kept in content; gzip writes the entry as a regular file that points at it,
    // with size 0 and no data.
    entries_.push_back({Entry::Hardlink, name, target, 0644, 0});
    return *this;
}
Tarball& Tarball::char_device(const std::string& name) {
    // No device number is stored here; gzip gives every character device the same fixed one.
    entries_.push_back({Entry::CharDevice, name, {}, 0644, 0});
    return *this;
}
Tarball& Tarball::fifo(const std::string& name) {
    entries_.push_back({Entry::Fifo, name, {}, 0644, 0});
    return *this;
}
Tarball& Tarball::zeros(const std::string& name, std::uint64_t size) {
    // Only the size is stored; gzip generates the zero bytes while writing, so a large size costs
    // no memory until then.
    entries_.push_back({Entry::Zeros, name, {}, 0644, size});
    return *this;
}

// The top folder is added first with mode 0755, then everything beneath root, so every name starts
// with `top`.
Tarball& Tarball::tree(const fs::path& root, const std::string& top) {
    dir(top, 0755);
    std::vector<fs::path> paths;
    // recursive_directory_iterator does not descend through symlinked folders by default, so a
    // link to a folder is added once as a link.
    for (const auto& e : fs::recursive_directory_iterator(root)) paths.push_back(e.path());
    // Paths compare element by element and a prefix sorts first, so each folder comes before its
    // contents and the order does not depend on the file system's listing order.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
        // For example root /x, p /x/Contents/Info.plist and top "Sorvane.app" give
        // "Sorvane.app/Contents/Info.plist".
        const std::string name = top + "/" + p.lexically_relative(root).string();
        struct stat st {};
        // lstat rather than stat, so a symlink is examined itself and not its target.
        if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("cannot read " + p.string());
        // Keeps the permission bits together with setuid, setgid and sticky and drops the type
        // bits; st_mode 0100755 gives 0755.
        const auto mode = static_cast<unsigned>(st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) {
            symlink(name, fs::read_symlink(p).string());
        } else if (S_ISDIR(st.st_mode)) {
            dir(name, mode);
        } else {
            // Any other kind is stored as a regular file holding the bytes read from it.
            std::ifstream in(p, std::ios::binary);
            file(name, std::string(std::istreambuf_iterator<char>(in), {}), mode);
        }
    }
    return *this;
}

std::string Tarball::gzip() const {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    // pax-restricted writes plain ustar headers and adds pax extension records only for entries
    // that need them.
    archive_write_set_format_pax_restricted(a);
    archive_write_set_bytes_in_last_block(a, 1);  // no padding after the gzip stream
    std::string out;
    // &out is passed as the callback's user pointer; no open or close callbacks are needed because
    // the output only lives in memory.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* user, const void* buf, std::size_t n) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            // Returning n tells libarchive that the whole buffer was taken.
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const Entry& e : entries_) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        // Every entry gets the same fixed modification time, so entry times do not depend on when
        // the test runs.
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (e.kind) {
            case Entry::File:
            case Entry::Zeros:
                archive_entry_set_filetype(entry, AE_IFREG);
                // For Zeros this is the announced size, and the loop below writes exactly that
                // many bytes.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.size));
                break;
            case Entry::Dir:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case Entry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case Entry::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                // A hard link carries no data of its own, so its size must be 0.
                archive_entry_set_size(entry, 0);
                break;
            case Entry::CharDevice:
                archive_entry_set_filetype(entry, AE_IFCHR);
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
            case Entry::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        // A header libarchive rejects stops the whole archive with libarchive's own message.
        if (archive_write_header(a, entry) != ARCHIVE_OK)
            throw std::runtime_error(std::string("tar: ") + archive_error_string(a));
        if (e.kind == Entry::File) {
            archive_write_data(a, e.content.data(), e.content.size());
        } else if (e.kind == Entry::Zeros) {
            // One 1 MiB block of zeros is reused: a size of 2.5 MiB is written as 1 MiB, 1 MiB,
            // then 0.5 MiB.
            const std::string block(1 << 20, '\0');
            for (std::uint64_t left = e.size; left > 0;) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
                archive_write_data(a, block.data(), n);
                left -= n;
            }
        }
        archive_entry_free(entry);
    }
    // Closing flushes the rest of the compressed stream and the gzip trailer through the callback,
    // so out is complete only after this call.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

}  // namespace update_testkit
