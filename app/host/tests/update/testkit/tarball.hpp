// Update archives made by the tests: gzip-compressed tar archives written entry by entry, so
// that broken and hostile archives (absolute names, "..", escaping links, devices) can be made
// as easily as good ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace update_testkit {

class Tarball {
  public:
    Tarball& file(const std::string& name, const std::string& content, unsigned mode = 0644);
    Tarball& dir(const std::string& name, unsigned mode = 0755);
    Tarball& symlink(const std::string& name, const std::string& target);
    Tarball& hardlink(const std::string& name, const std::string& target);
    Tarball& char_device(const std::string& name);
    Tarball& fifo(const std::string& name);
    // A file whose header announces `size` bytes of zeros (written in full).
    Tarball& zeros(const std::string& name, std::uint64_t size);
    // Every entry of the folder `root`, named `top`/<relative path>, links kept as links.
    Tarball& tree(const std::filesystem::path& root, const std::string& top);

    // The gzip-compressed tar archive.
    std::string gzip() const;

  private:
    struct Entry {
        enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo, Zeros } kind;
        std::string name;
        std::string content;  // file content or link target
        unsigned mode = 0644;
        std::uint64_t size = 0;
    };
    std::vector<Entry> entries_;
};

}  // namespace update_testkit
