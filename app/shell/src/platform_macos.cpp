/*
 * Supplies the macOS browser opener, found through the search path.
 */
#include "options.hpp"

namespace sorvane_app {

const char* default_opener() {
    return "open";
}

}  // namespace sorvane_app
