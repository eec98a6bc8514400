// Text helpers shared by the modules: case folding and text made from path bytes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sorvane_core::text {

// Full Unicode lower-case mapping (root locale) of UTF-8 text; ill-formed input is first made
// well-formed as in `lossy`.
std::string lower(std::string_view s);

// The bytes read as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Text made from a path's bytes (lossy UTF-8).
std::string of_path(const std::filesystem::path& p);

// The text with its "{}" placeholders replaced by `args` in order; placeholders beyond the
// arguments stay as they are.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> args);

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace sorvane_core::text
