// The desktop application's start-up (see startup.hpp).
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app_config.hpp"
#include "dispatcher.hpp"
#include "startup.hpp"

namespace sorvane_app {
namespace {

// The exit status of a fatal error.
constexpr int kFatalStatus = 101;
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kFatalStatus);
}

struct ConfigJob {
    const sorvane_host::AssetProvider* assets;
    std::optional<sorvane_host::AppConfig> config;
};

void* build_config(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->config = make_app_config(*job->assets);
    } catch (const std::exception& e) {
        fatal(std::string("a configuração gerada do Sorvane falhou ao ser criada: ") + e.what());
    } catch (...) {
        fatal("a configuração gerada do Sorvane falhou ao ser criada");
    }
    return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
sorvane_host::AppConfig config_on_large_stack(const sorvane_host::AssetProvider& assets) {
    ConfigJob job{&assets, std::nullopt};
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) rc = pthread_attr_setstacksize(&attr, kConfigStack);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, &build_config, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.config) fatal("a configuração gerada do Sorvane falhou ao ser criada");
    return std::move(*job.config);
}

// How long a closed window waits for a cleanup, restore or purge under way to reach its next
// item boundary.
constexpr std::chrono::milliseconds kStoreStopWait{400};

// The window is closed (the host's loop has returned). A store operation under way is asked to
// stop at its next item boundary and waited for, so that everything it did is recorded; then
// the process ends at once, without waiting for scans or maps (they write nothing) and without
// running destructors that would wait for them.
[[noreturn]] void end_after_window_closed(StoreQueue& store_queue, int code) {
    store_queue.stop_and_wait(kStoreStopWait);
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int run_window_app(ShellOptions options,
                   const std::function<void(sorvane_host::Builder&)>& extend) {
    const std::string version = options.update.version;
    sorvane_host::Builder builder;
    auto state = std::make_shared<AppState>();
    auto store_queue = std::make_shared<StoreQueue>();
    builder.handler(CommandDispatcher(state, std::move(options), store_queue));
    if (extend) extend(builder);

    sorvane_host::AppConfig config = config_on_large_stack(sorvane_host::embedded_assets());
    if (!version.empty()) config.version = version;

    auto app = sorvane_host::build(std::move(builder), std::move(config));
    if (!app) fatal("erro ao iniciar o Sorvane: " + app.error());
    end_after_window_closed(*store_queue, (*app)->run());
}

}  // namespace sorvane_app
