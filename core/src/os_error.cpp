/*
 * Gives an OS error's text from sorvane_value_text::os_error.
 */
#include "sorvane_core/os_error.hpp"

#include "sorvane_value_text/value_text.hpp"

namespace sorvane_core {

std::string OsError::text() const {
    return sorvane_value_text::os_error(code);
}

}  // namespace sorvane_core
