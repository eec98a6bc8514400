// What the toolkit and the web engine read from the environment when they start. Called before
// anything reads it (and before the application starts threads of its own).
#include <cstdlib>

#include "application_impl.hpp"

namespace sorvane_host::gtk {

void prepare_environment(bool keep_inspector_server) {
    // The pages render in software (the views' hardware acceleration policy is "never"), so
    // the toolkit's GL and the web engine's DMABUF renderer bring nothing but their start-up:
    // probing GL costs the toolkit's initialisation about 100 ms, the DMABUF renderer the web
    // context's creation about 40 ms, and the web process some memory. A user who sets either
    // variable keeps the value.
    ::setenv("GDK_GL", "disable", 0);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    // With either variable set, the web engine opens a remote-inspection server through which
    // any local process could drive the pages, and so call every command of the application.
    // Only a test-only automation hook keeps them (its WebDriver reaches the pages that way).
    if (!keep_inspector_server) {
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
}

}  // namespace sorvane_host::gtk
