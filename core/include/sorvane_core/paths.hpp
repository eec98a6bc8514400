// Component-wise path prefix test used wherever a path must lie under a folder.
#pragma once

#include <filesystem>

namespace sorvane_core::paths {

// True when `folder`'s components are a leading run of `p`'s components (the folder itself
// included). Components compare byte for byte; repeated and trailing separators and "."
// components are ignored; ".." is not resolved; an absolute path never lies under a relative
// one (nor the reverse); the empty path is a prefix of everything.
bool is_under(const std::filesystem::path& p, const std::filesystem::path& folder);

}  // namespace sorvane_core::paths
