// The desktop application's start-up, shared by the application `sorvane` and the test-only
// `sorvane-e2e`: hands the window host everything the application consists of, then gives the
// main thread to the host's event loop.
#pragma once

#include <functional>

#include "options.hpp"
#include "sorvane_host/app.hpp"

namespace sorvane_app {

// Builds the application with `options` and runs it until its window closes, then ends the
// process with the loop's exit status, at once: a cleanup, restore or purge under way first
// stops at its next item boundary (StoreQueue::stop_and_wait); scans and maps are not waited
// for. Never returns. `extend`, when given, sees the builder last (a test executable installs its
// hooks there). A configuration that cannot be built ends the process with status 101, an
// application that cannot be built with "erro ao iniciar o Sorvane: ..." and status 101.
int run_window_app(ShellOptions options,
                   const std::function<void(sorvane_host::Builder&)>& extend = {});

}  // namespace sorvane_app
