/*
 * Replaces an installed bundle folder with one unpacked from an archive. install_bundle opens the
 * bundle's parent and checks that the bundle is a real folder. It then gets a scratch folder on
 * the same volume from scratch_for, which tries make_scratch in the temporary folder and then in
 * the parent. The archive is unpacked into the scratch folder's "new" subfolder, and the unpacked
 * top folder trades places with the bundle through the exchange step. Where the file system cannot
 * exchange, two moves through an "old" subfolder are used instead, and the old bundle is moved
 * back if the second move fails. The Scratch object removes the scratch folder and everything left
 * in it when install_bundle returns, unless keep() was called.
 */
#include "install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "files.hpp"

namespace sorvane_host::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNew = "new";
constexpr const char* kOld = "old";

// The error numbers treated as a lack of permission; every refused exchange or move that matches
// one of them is reported through replace_error.
bool permission_error(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

// The error of a refused replacement, with its cause.
std::string replace_error(const fs::path& bundle, int err) {
    // Adds a cause to the OS text. EACCES and EPERM name the folder holding the bundle, because
    // renaming an entry needs permission to change that folder. EROFS names a read-only volume.
    std::string text = os_error("cannot replace the application at " + bundle.string(), err);
    if (err == EACCES || err == EPERM)
        text +=
            "; this user has no permission to change the folder " + bundle.parent_path().string();
    else if (err == EROFS)
        text += "; the application lies on a read-only volume";
    return text;
}

// A scratch folder; removed with everything in it unless told to keep it.
class Scratch {
  public:
    Scratch(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    // The defaulted move lets make_scratch return a Scratch inside std::expected. Assignment is
    // deleted, so a Scratch cannot be assigned over another one.
    Scratch(Scratch&&) = default;
    Scratch& operator=(Scratch&&) = delete;
    ~Scratch() {
        // Every return of install_bundle, success or failure, removes the scratch tree here,
        // including an old bundle moved into it. The empty check skips a Scratch that has no path.
        if (!keep_ && !path_.empty()) remove_tree(path_);
    }
    const fs::path& path() const { return path_; }
    int fd() const { return fd_.get(); }
    void keep() { keep_ = true; }

  private:
    fs::path path_;
    UniqueFd fd_;
    bool keep_ = false;
};

// A fresh scratch folder under `base`, when it lies on the volume `dev`.
std::expected<Scratch, std::string> make_scratch(const fs::path& base, const std::string& name,
                                                 dev_t dev) {
    // mkdtemp rewrites the trailing XXXXXX in place, so tmpl holds the created path afterwards.
    // For example, base /tmp and name App give /tmp/.App.update- followed by six generated
    // characters.
    std::string tmpl = (base / ("." + name + ".update-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return std::unexpected(
            os_error("cannot create a scratch folder in " + base.string(), errno));
    // The Scratch takes the path before the open is checked, so the created folder is removed even
    // when the open or the fstat below fails.
    Scratch scratch(
        tmpl, UniqueFd(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    struct stat st {};
    if (scratch.fd() < 0 || ::fstat(scratch.fd(), &st) != 0)
        return std::unexpected(os_error("cannot open the scratch folder " + tmpl, errno));
    // Renames cannot cross volumes, so a folder on another device is refused, and its Scratch
    // removes it on return.
    if (st.st_dev != dev) return std::unexpected(base.string() + " lies on another volume");
    return scratch;
}

// The temporary folder is tried only when it can be found, then the bundle's parent. Each
// failure's text is joined with "; " into the final error.
std::expected<Scratch, std::string> scratch_for(const fs::path& bundle, dev_t dev) {
    std::vector<fs::path> bases;
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (!ec) bases.push_back(temp);
    bases.push_back(bundle.parent_path());
    std::string why;
    for (const auto& base : bases) {
        auto s = make_scratch(base, bundle.filename().string(), dev);
        if (s) return s;
        why += (why.empty() ? "" : "; ") + s.error();
    }
    return std::unexpected("temp directory is not on the same mount point as the app (" + why +
                           ")");
}

UniqueFd open_dir_at(int dir, const char* name) {
    return UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::expected<void, std::string> install_bundle(const fs::path& bundle,
                                                std::span<const std::uint8_t> archive,
                                                const UnpackLimits& limits,
                                                const InstallSteps& steps) {
    // When no step is supplied, exchange_paths and renameat are used; the renameat wrapper returns
    // errno on failure and 0 on success.
    const RenameStep exchange = steps.exchange ? steps.exchange : RenameStep(&exchange_paths);
    const RenameStep move =
        steps.move ? steps.move : RenameStep([](int a, const char* x, int b, const char* y) {
            return ::renameat(a, x, b, y) == 0 ? 0 : errno;
        });
    const fs::path parent = bundle.parent_path();
    const std::string name = bundle.filename().string();
    // All later renames are relative to this descriptor of the parent, opened without O_NOFOLLOW,
    // unlike the scratch folders.
    UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parent_st {
    }, bundle_st{};
    if (!parent_fd || ::fstat(parent_fd.get(), &parent_st) != 0)
        return std::unexpected(
            os_error("cannot open the folder of the application " + parent.string(), errno));
    // AT_SYMLINK_NOFOLLOW makes a symlink at the bundle's path report as a link, so the folder
    // check below refuses it.
    if (::fstatat(parent_fd.get(), name.c_str(), &bundle_st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(
            os_error("cannot find the installed application " + bundle.string(), errno));
    if (!S_ISDIR(bundle_st.st_mode))
        return std::unexpected("the installed application is not a folder: " + bundle.string());

    // The scratch folder must be on the parent's device, because the exchange renames between the
    // scratch folder's "new" subfolder and the parent.
    auto scratch = scratch_for(bundle, parent_st.st_dev);
    if (!scratch) return std::unexpected(scratch.error());
    if (::mkdirat(scratch->fd(), kNew, 0700) != 0)
        return std::unexpected(os_error("cannot create a scratch folder", errno));
    UniqueFd new_fd = open_dir_at(scratch->fd(), kNew);
    if (!new_fd) return std::unexpected(os_error("cannot open a scratch folder", errno));

    // unpack_bundle yields the name of the top entry under new_fd; that entry is what takes the
    // bundle's place.
    auto top = unpack_bundle(archive, new_fd.get(), limits);
    if (!top) return std::unexpected(top.error());

    // After a successful exchange the old bundle sits at new/<top> inside the scratch folder and
    // is removed with it.
    if (const int err = exchange(new_fd.get(), top->c_str(), parent_fd.get(), name.c_str());
        err != 0) {
        if (!exchange_unsupported(err)) {
            if (permission_error(err)) return std::unexpected(replace_error(bundle, err));
            return std::unexpected(
                os_error("cannot exchange the new and the installed application", err));
        }
        // No exchange on this file system: move the installed bundle aside, then the new one in.
        if (::mkdirat(scratch->fd(), kOld, 0700) != 0)
            return std::unexpected(os_error("cannot create a scratch folder", errno));
        UniqueFd old_fd = open_dir_at(scratch->fd(), kOld);
        if (!old_fd) return std::unexpected(os_error("cannot open a scratch folder", errno));
        // This moves the old bundle to old/<name>. Until the next move succeeds, the parent has no
        // entry at that name.
        if (const int e = move(parent_fd.get(), name.c_str(), old_fd.get(), name.c_str()); e != 0) {
            if (permission_error(e)) return std::unexpected(replace_error(bundle, e));
            return std::unexpected(os_error("cannot move the installed application aside", e));
        }
        if (const int e = move(new_fd.get(), top->c_str(), parent_fd.get(), name.c_str()); e != 0) {
            std::string text = permission_error(e)
                                   ? replace_error(bundle, e)
                                   : os_error("cannot move the new application into place", e);
            // This is the rollback. If it also fails, keep() stops the destructor from deleting
            // the only copy of the previous version, and the error gives its path.
            if (const int back = move(old_fd.get(), name.c_str(), parent_fd.get(), name.c_str());
                back != 0) {
                scratch->keep();
                const fs::path left = scratch->path() / kOld / name;
                return std::unexpected(text + "; the previous version could not be put back (" +
                                       os_error("rename", back) + ") and was left at " +
                                       left.string());
            }
            return std::unexpected(text);
        }
    }
    ::fsync(parent_fd.get());
    // The bundle's own time says when it was installed.
    ::utimensat(parent_fd.get(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
    return {};
}

}  // namespace sorvane_host::update
