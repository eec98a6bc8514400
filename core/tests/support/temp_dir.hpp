// The one temporary folder of the C++ tests: a fresh folder under the system's temporary
// folder, removed with everything below it when the object goes away. Needs nothing but the
// C++ library and the system, so test helpers of every layer can use it.
#pragma once

#include <filesystem>
#include <string_view>

namespace sorvane_test {

// Its path is canonical (no link on the way), so it equals the paths the program resolves.
// Folder permissions are restored before the removal, so parts a test made unreadable go too;
// the removal works relative to open folders, so trees too deep to name in one path go too.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  private:
    std::filesystem::path root_;
};

}  // namespace sorvane_test
