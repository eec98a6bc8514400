// The size text shown to the user: decimal units, one decimal, decimal comma.
#pragma once

#include <cstdint>
#include <string>

namespace sorvane_core::fmt {

std::string bytes(std::uint64_t n);

}  // namespace sorvane_core::fmt
