// Test-only: lets a WebDriver client drive the application's windows (WebKitWebDriver on this
// platform). Lives in library `sorvane_host_automation`, which only test executables link: an
// application built without it cannot be driven from outside, since the host then clears the
// web engine's remote-inspection variables before it creates its web context.
//
// With the hook installed, the application allows automation on its web context, creates its
// windows' web views as controlled by automation, answers a session's request for a browsing
// context with the first window's view, and destroys a window when the driver closes its view
// (the last window closed ends the main loop, as when the user closes it). The web engine's
// inspector-server variables, through which the driver reaches the application, are kept.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sorvane_host/app.hpp"

namespace sorvane_host::automation {

struct Options {
    // Scripts run in the top frame of every page of the app's scheme before the page's own
    // scripts, in the page's world (e.g. a fake clock for tests).
    std::vector<std::string> preload_scripts;
    // Taken as the running executable by AppHandle::restart when not empty (a copy laid out in
    // a test's application bundle, say).
    std::filesystem::path executable;
};

// Installs the hook on the builder, before `build`.
void install(Builder& builder, Options options);

}  // namespace sorvane_host::automation
