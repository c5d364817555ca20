#include "app/app_state.h"

#include <imgui.h>

#include <tuple>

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

    Config loaded = load_config(options.config_path, options.config_fallback);
    auto [tx, rx] = open_channel(context.wake);
    std::unique_ptr<CorvaneApp> app(
        new CorvaneApp(std::move(loaded), std::move(rx), std::move(tx)));
    start_monitor(app->tx.clone(), app->monitors, app->config.server_ip, app->config.ffmpeg_path);
    app->frame_options.start(app->tx.clone());
    app->frame_options.ask(app->config.ffmpeg_path);

    app->edit_config = app->config;
    app->log = text::log_waiting;
    app->config_path = std::move(options.config_path);
    app->ui_scale = context.scale;
    app->fonts = std::move(fonts);
    const Config& c = app->config;
    app->fonts.install(ImGui::GetIO(), c.server_ip + c.ffmpeg_path + c.stream_path);
    return app;
}

bool CorvaneApp::take_messages() {
    auto shown = [this] {
        return std::tuple(ffmpeg_found, server_reachable, port_open, streaming, log);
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
                  edit_config.ffmpeg_path, edit_config.stream_path, log});
}

void CorvaneApp::click_stream() {
    handle_stream_click(*this, config, ffmpeg_found, tx);
}

void CorvaneApp::click_settings_ok() {
    // The new values hold for this run even when the file cannot take them.
    config = edit_config;
    auto error = save_config(config, config_path);
    log = error ? std::string(text::log_config_save_failed) + *error
                : std::string(text::log_config_updated);
    start_monitor(tx.clone(), monitors, config.server_ip, config.ffmpeg_path);
    frame_options.ask(config.ffmpeg_path);
    show_settings = false;
}

void apply_messages(CorvaneApp& app) {
    using Kind = PushEvent::Kind;
    auto push_event = [&app](const PushEvent& event) { handle_push_event(app, event, app.tx); };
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
            if (app.streaming && up != was_up && app.pushed.server_ip == app.config.server_ip)
                push_event({up ? Kind::server_back : Kind::server_lost});
        } else if (auto* ended = std::get_if<Message::StreamEnded>(&message->body)) {
            push_event({Kind::ended, ended->stream, ended->exit_code, ended->desktop});
        } else if (auto* changed = std::get_if<Message::DesktopChanged>(&message->body)) {
            push_event({Kind::desktop_changed, changed->stream, 0, changed->desktop});
        } else if (auto* flowing = std::get_if<Message::StreamFlowing>(&message->body)) {
            push_event({Kind::flowing, flowing->stream});
        } else if (auto* stalled = std::get_if<Message::StreamStalled>(&message->body)) {
            push_event({Kind::stalled, stalled->stream});
        } else if (auto* due = std::get_if<Message::RetryDue>(&message->body)) {
            push_event({Kind::retry_due, due->stream});
        } else if (auto* found = std::get_if<Message::FrameOptionFound>(&message->body)) {
            app.frame_options.take(*found);
        }
    }
}
