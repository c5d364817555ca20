#include "app/app_state.h"

#include <imgui.h>

#include <tuple>

#include "core/credentials.h"
#include "core/ui_text.h"

CorvaneApp::CorvaneApp(Config loaded, Receiver receiver, Sender sender)
    : config(std::move(loaded)), rx(std::move(receiver)), tx(std::move(sender)) {}

StartupOptions startup_options(const std::vector<std::string>& args) {
    StartupOptions options;
    if (args == std::vector<std::string>{"--per-user"}) {
        ConfigSource source =
            per_user_source(platform::user_settings_folder(), platform::machine_preset());
        options.config_path = std::move(source.path);
        options.config_fallback = std::move(source.fallback);
    }
    return options;
}

std::unique_ptr<CorvaneApp> CorvaneApp::create(gui::CreationContext& context,
                                               StartupOptions options) {
    ImGui::SetCurrentContext(context.imgui);
    FontSet fonts;
    fonts.load(options.font_candidates);
    fonts.set_scale(context.scale);

    Config loaded = load_config_with_password(options.config_path, options.config_fallback);
    auto [tx, rx] = open_channel(context.wake);
    std::unique_ptr<CorvaneApp> app(
        new CorvaneApp(std::move(loaded), std::move(rx), std::move(tx)));
    start_monitor(app->tx.clone(), app->monitors, app->config.server_ip, app->config.ffmpeg_path);
    app->frame_options.start(app->tx.clone());
    app->frame_options.ask(app->config.ffmpeg_path);

    app->edit_config = app->config;
    // The support log: every line the window shows, from the first on.
    app->log.echo_to(platform::write_support_line);
    app->log.hide(app->config.publish_password);
    app->log = text::log_waiting;
    app->config_path = std::move(options.config_path);
    app->ui_scale = context.scale;
    app->fonts = std::move(fonts);
    const Config& c = app->config;
    app->fonts.install(ImGui::GetIO(),
                       c.server_ip + c.ffmpeg_path + c.stream_path + c.publish_user);
    return app;
}

bool CorvaneApp::take_messages() {
    auto shown = [this] {
        return std::tuple(ffmpeg_found, server_reachable, port_open, streaming(), log);
    };
    auto before = shown();
    apply_messages(*this);
    return shown() != before;
}

void CorvaneApp::set_scale(float scale) {
    ui_scale = scale;
    fonts.set_scale(scale);
    // Every character asked for so far; anything new is added by before_frame,
    // which the runner calls next.
    fonts.install(ImGui::GetIO(), {});
}

void CorvaneApp::before_frame() {
    fonts.ensure(ImGui::GetIO(),
                 {config.server_ip, config.ffmpeg_path, config.stream_path, edit_config.server_ip,
                  edit_config.ffmpeg_path, edit_config.stream_path, edit_config.publish_user, log});
}

void CorvaneApp::click_stream() {
    handle_stream_click(*this, config, ffmpeg_found, tx);
    hint_monitor();
}

void CorvaneApp::hint_monitor() {
    // A push waits for its server: its return is to be seen soon. Otherwise the
    // monitor keeps its usual pace, which costs next to nothing.
    monitors.look_sooner(streaming() && !(server_reachable && port_open));
}

void CorvaneApp::click_settings_ok() {
    Config next = edit_config;
    next.publish_password = !edit_password.empty()      ? edit_password
                            : next.publish_user.empty() ? std::string()
                                                        : config.publish_password;
    if (auto refusal = credentials_refusal(next.publish_user, next.publish_password)) {
        log = std::string(text::log_failed) + *refusal;
        return;
    }
    bool password_changed = next.publish_password != config.publish_password;
    // The new values hold for this run even when the file cannot take them.
    config = std::move(next);
    edit_password.clear();
    log.hide(config.publish_password);
    auto error = save_config(config, config_path);
    if (!error && password_changed) error = save_password(config, config_path);
    log = error ? std::string(text::log_config_save_failed) + *error
                : std::string(text::log_config_updated);
    start_monitor(tx.clone(), monitors, config.server_ip, config.ffmpeg_path);
    frame_options.ask(config.ffmpeg_path);
    show_settings = false;
}

void apply_messages(CorvaneApp& app) {
    while (auto message = app.rx.try_recv()) {
        // A report from any monitor or push but the current one is stale.
        if (auto* status = std::get_if<Message::Status>(&message->body)) {
            if (status->monitor != app.monitors.current()) continue;
            bool was_up = app.server_reachable && app.port_open;
            app.ffmpeg_found = status->ffmpeg_found;
            app.server_reachable = status->server_reachable;
            app.port_open = status->port_open;
            // Asked again at every report of a file there: a new one there is asked anew.
            if (status->ffmpeg_found) app.frame_options.ask(app.config.ffmpeg_path);
            // The server the push goes to, gone or back; a monitor of a server set
            // since the push started says nothing about it.
            bool up = app.server_reachable && app.port_open;
            if (app.streaming() && up != was_up && app.pushed.server_ip == app.config.server_ip) {
                using Kind = PushEvent::Kind;
                handle_push_event(app, {up ? Kind::server_back : Kind::server_lost}, app.tx);
            }
        } else if (auto* push = std::get_if<PushEvent>(&message->body)) {
            handle_push_event(app, *push, app.tx);
        } else if (auto* found = std::get_if<Message::FrameOptionFound>(&message->body)) {
            app.frame_options.take(*found);
        }
    }
    app.hint_monitor();
}
