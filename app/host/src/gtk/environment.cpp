// What the toolkit and the web engine read from the environment when they start.
#include <cstdlib>

#include "application_impl.hpp"

namespace sorvane_host::gtk {

void prepare_environment(bool keep_inspector_server) {
    // With either variable set, the web engine opens a remote-inspection server through which
    // any local process could drive the pages, and so call every command of the application.
    // Only a test-only automation hook keeps them (its WebDriver reaches the pages that way).
    if (!keep_inspector_server) {
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
}

}  // namespace sorvane_host::gtk
