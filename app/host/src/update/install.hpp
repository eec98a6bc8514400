// Putting an unpacked update in the installed bundle's place: a scratch folder on the bundle's
// volume, the unpacking into it, the exchange of the two bundle paths, and the clean-up.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "unpack.hpp"

namespace sorvane_host::update {

// Renames between two folders: 0 or the error number. The exchange trades the two paths in one
// step; the move renames without replacing anything.
using RenameStep = std::function<int(int from_dir, const char* from, int to_dir, const char* to)>;

struct InstallSteps {
    RenameStep exchange;  // default: the platform's atomic exchange
    RenameStep move;      // default: renameat
};

// Unpacks `archive` into a scratch folder on the volume of `bundle` (the system's temporary
// folder when it lies there, else the folder holding the bundle) and trades places with the
// installed bundle in one exchange. Where the file system cannot exchange, the installed bundle
// is moved aside into the scratch folder and the new one moved in, and the old one is moved
// back if that fails. Then the bundle's modification time is set to now and the scratch folder,
// with the old bundle, is removed. A refusal for lack of permission names it. When the old
// bundle cannot be put back the error says where it was left (and that folder is kept).
std::expected<void, std::string> install_bundle(const std::filesystem::path& bundle,
                                                std::span<const std::uint8_t> archive,
                                                const UnpackLimits& limits,
                                                const InstallSteps& steps = {});

// The platform's exchange of two paths in one step: 0 or the error number.
int exchange_paths(int dir_a, const char* a, int dir_b, const char* b);

// Whether the exchange failed because the file system cannot do it (not because of the paths).
bool exchange_unsupported(int err);

}  // namespace sorvane_host::update
