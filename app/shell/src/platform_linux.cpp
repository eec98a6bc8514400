#include "options.hpp"

namespace sorvane_app {

// On Debian "/bin/open" is another program (openvt); the desktop's opener is xdg-open.
const char* default_opener() {
    return "xdg-open";
}

}  // namespace sorvane_app
