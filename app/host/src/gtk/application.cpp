// The application on GTK 3 + WebKitGTK: building it (toolkit, web context, windows),
// its main loop, the events it pushes to its pages and its restart. The parts it is made of are
// listed in application_impl.hpp.
#include <string>
#include <utility>

#include "application_impl.hpp"
#include "sorvane_host/process.hpp"

namespace sorvane_host {

Application::Application() : impl_(std::make_unique<Impl>()) {
    impl_->app = this;
}

Application::~Application() = default;

int Application::run() {
    if (impl_->open_windows == 0) return impl_->exit_code;
    impl_->running = true;
    gtk_main();
    impl_->running = false;
    return impl_->exit_code;
}

void Application::exit(int code) {
    impl_->exit_code = code;
    impl_->quit_loop();
}

std::string Application::package_version() const {
    return impl_->config.version;
}

void Application::emit(std::string_view event, std::string payload_json) {
    impl_->post_event(event, std::move(payload_json));
}

void Application::restart() {
    process::restart(impl_->executable);
}

std::expected<std::unique_ptr<Application>, std::string> build(Builder&& builder,
                                                               AppConfig config) {
    if (!config.assets) return std::unexpected("no asset provider configured");
    if (config.scheme.empty()) return std::unexpected("no URI scheme configured");
    for (const auto& w : config.windows)
        if (!resolve_asset_key(*config.assets, w.page))
            return std::unexpected("the page " + w.page + " of window " + w.label +
                                   " is not among the assets");
    // Before the toolkit (or anything that may start a thread) reads the environment.
    gtk::prepare_environment(builder.engine_hook_ &&
                             builder.engine_hook_->keeps_inspector_server());
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

    std::unique_ptr<Application> app(new Application());
    Application::Impl& impl = *app->impl_;
    impl.config = std::move(config);
    impl.handler = std::move(builder.handler_);
    impl.engine_hook = std::move(builder.engine_hook_);
    impl.origin = impl.config.scheme + "://localhost/";
    if (auto exe = process::running_executable()) impl.executable = std::move(*exe);

    // The windows first, painted in their background colours, so that they appear as soon as
    // the toolkit is up; the web engine, whose processes take longer to start, after them.
    for (const auto& w : impl.config.windows) impl.create_window(w);
    impl.paint_windows();
    impl.create_context();
    if (impl.engine_hook) impl.engine_hook->context_created(impl);
    for (std::size_t i = 0; i < impl.config.windows.size(); ++i)
        impl.attach_view(i, impl.config.windows[i]);
    return app;
}

}  // namespace sorvane_host
