// The error of a failed system call, and how the user reads it.
#pragma once

#include <string>

namespace sorvane_core {

// A failed system call, by its error number (errno).
struct OsError {
    int code = 0;

    // The system's description followed by the number: "Permission denied (os error 13)"
    // (worded by sorvane_value_text::os_error, as the host words its system errors).
    std::string text() const;

    bool operator==(const OsError&) const = default;
};

}  // namespace sorvane_core
