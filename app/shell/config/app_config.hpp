// The configuration handed to the window host at start-up.
#pragma once

#include "sorvane_host/app.hpp"

namespace sorvane_app {

// Assembles identity, window table, update settings, window icon, permission set and the
// page's asset provider into the host's configuration. Fixed values only; it does not fail
// except by running out of memory (which throws).
sorvane_host::AppConfig make_app_config(const sorvane_host::AssetProvider& assets);

}  // namespace sorvane_app
