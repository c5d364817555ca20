/*
 * Draws the application's window anew each frame with Dear ImGui, reading and changing the shared
 * CorvaneApp. CorvaneApp::update first applies the waiting messages, then draw_frame lays out the
 * full-size panel and, while show_settings is set, the settings window over it. The panel must
 * come first, because it returns the vertical band in which the settings window is placed. Edits
 * go to edit_config and edit_password, while the panel shows config. Clicks are handled on the
 * spot, by setting fields or by calling click_stream and click_settings_ok.
 */
#include "ui/ui.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "app/app_state.h"
#include "core/addresses.h"
#include "core/config_file.h"
#include "core/ui_text.h"

namespace {

const ImVec4 green = ImColor(0, 255, 0);
const ImVec4 red = ImColor(255, 0, 0);
const ImVec4 orange = ImColor(255, 165, 0);
const ImVec4 start_fill = ImColor(46, 125, 50);
const ImVec4 stop_fill = ImColor(183, 28, 28);

constexpr float panel_margin = 8.0f;
constexpr float floating_margin = 10.0f;
constexpr float group_margin = 6.0f;
constexpr float stream_button_height = 50.0f;
constexpr float stream_button_rounding = 8.0f;
const ImVec2 settings_content{450.0f, 200.0f};
constexpr float field_width = 280.0f;

// What every helper of one frame needs: sizes are logical points, drawn at `scale`.
struct PanelContext {
    float scale = 1.0f;  // pixels per logical point
    // At scale 1.5, pt(8) gives 12 pixels. Values read back from ImGui, such as cursor positions,
    // are pixels already and must not pass through here again.
    float pt(float points) const { return points * scale; }
};

// Takes the end pointer, so the view needs no closing NUL, and no format string is involved: a '%'
// in an address or log line is drawn as it stands.
void label(std::string_view s) {
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
}

// Extra vertical space on top of the normal spacing between items.
void space(const PanelContext& ctx, float points) {
    // ImGui adds its item spacing both before and after the dummy, so one of the two is taken off
    // here. For 15 points at scale 1 and a spacing of 4, the dummy is 11 high and the gap 4 + 11 +
    // 4 = 19, which is 15 more than normal.
    ImGui::Dummy(ImVec2(0.0f, ctx.pt(points) - ImGui::GetStyle().ItemSpacing.y));
}

// `c` with every channel times `factor`, at most full: lighter above 1, darker below.
ImVec4 brightened(ImVec4 c, float factor) {
    return ImVec4(std::min(c.x * factor, 1.0f), std::min(c.y * factor, 1.0f),
                  std::min(c.z * factor, 1.0f), c.w);
}

// A rounded border around its content, only as wide as the content.
template <class Content>
void group_box(const PanelContext& ctx, Content&& content) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(
        ImVec2(origin.x + ctx.pt(group_margin), origin.y + ctx.pt(group_margin)));
    // The group keeps every line of the content at the indented x; without it, the second line
    // would start at the window's left edge again.
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so this is the lower right corner of
    // everything the content drew.
    ImVec2 inner = ImGui::GetItemRectMax();
    ImVec2 outer(inner.x + ctx.pt(group_margin), inner.y + ctx.pt(group_margin));
    // The size is known only now, so the cursor goes back and one dummy claims the full box,
    // margins included; what follows then starts below the border. With origin (100, 200), a
    // margin of 6 and content ending at (300, 260), the dummy is 206 by 66.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(outer.x - origin.x, outer.y - origin.y));
    ImGui::GetWindowDrawList()->AddRect(origin, outer, ImGui::GetColorU32(ImGuiCol_Border),
                                        std::max(style.FrameRounding, ctx.pt(4.0f)));
}

void status_row(bool ok, ImVec4 dot_when_false, std::string_view ok_text,
                std::string_view failed_text) {
    // ImGui reads data() as a C string here and in the button captions, so those text constants
    // must end with a NUL.
    ImGui::TextColored(ok ? green : dot_when_false, "%s", text::dot.data());
    ImGui::SameLine();
    label(ok ? ok_text : failed_text);
}

void caption_row(std::string_view caption, const std::string& value) {
    label(caption);
    ImGui::SameLine();
    label(value);
}

void settings_button_row(CorvaneApp& app) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The same width the button will compute for itself, text plus padding on both sides, so that
    // its right edge meets the content edge.
    float width = ImGui::CalcTextSize(text::settings_button.data()).x + style.FramePadding.x * 2;
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - width);
    if (ImGui::Button(text::settings_button.data())) {
        // Editing works on a copy, so Cancel leaves app.config untouched. Another click while the
        // window is open starts again from the live values.
        app.edit_config = app.config;
        app.edit_password.clear();
        app.show_settings = true;
    }
}

// Returns the button's top, in screen pixels.
float stream_button(const PanelContext& ctx, CorvaneApp& app) {
    ImVec4 fill = app.streaming() ? stop_fill : start_fill;
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, brightened(fill, 1.2f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, brightened(fill, 0.8f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ctx.pt(stream_button_rounding));
    // Read before the button is submitted, since that moves the cursor below it.
    float top = ImGui::GetCursorScreenPos().y;
    auto caption = app.streaming() ? text::stop_button : text::start_button;
    bool clicked = ImGui::Button(
        caption.data(), ImVec2(ImGui::GetContentRegionAvail().x, ctx.pt(stream_button_height)));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
    // Handled after drawing, so colour and caption agree within a frame and a change of state
    // shows in the next one.
    if (clicked) app.click_stream();
    return top;
}

// The panel's band between the settings button and the start/stop button, in
// screen pixels: where the settings window opens, so that both stay in reach.
struct FreeBand {
    float top = 0.0f;
    float bottom = 0.0f;
};

FreeBand central_panel(const PanelContext& ctx, CorvaneApp& app) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(ctx.pt(panel_margin), ctx.pt(panel_margin)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // A fixed page, not a scroll area: the wheel must not shift the whole panel.
    ImGui::Begin("##panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already taken these values, so popping them here leaves the settings window its
    // own padding, border and rounding.
    ImGui::PopStyleVar(3);

    settings_button_row(app);
    FreeBand band;
    // Refers to the last item submitted, so nothing may be drawn between the settings button and
    // this line.
    band.top = ImGui::GetItemRectMax().y;

    ImGui::PushFont(app.fonts.heading());
    label(text::heading);
    ImGui::PopFont();

    space(ctx, 15);
    group_box(ctx, [&] {
        label(text::status_group);
        space(ctx, 5);
        status_row(app.ffmpeg_found, red, text::ffmpeg_ok, text::ffmpeg_missing);
        status_row(app.server_reachable, orange, text::server_ok, text::server_failed);
        status_row(app.port_open, orange, text::port_ok, text::port_closed);
    });

    space(ctx, 10);
    const Config& c = app.config;
    group_box(ctx, [&] {
        label(text::stream_group);
        space(ctx, 5);
        caption_row(text::server_ip_caption, c.server_ip);
        caption_row(text::push_address_caption, push_address(c));
        caption_row(text::viewer_address_caption, viewer_address(c));
    });

    space(ctx, 15);
    band.bottom = stream_button(ctx, app);

    space(ctx, 10);
    group_box(ctx, [&] {
        // A long error line wraps inside the window instead of running off its edge.
        ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMax().x - ctx.pt(group_margin));
        // The wrap position ends one group margin before the content edge, leaving room for the
        // border that group_box draws that far outside the text.
        label(app.log);
        ImGui::PopTextWrapPos();
    });

    ImGui::End();
    return band;
}

void settings_row(const PanelContext& ctx, std::string_view caption, const char* id,
                  std::string& value) {
    ImGui::AlignTextToFramePadding();
    label(caption);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ctx.pt(field_width));
    // The field writes straight into `value`. The "##" ids draw no label but must differ within
    // the window, as ImGui tells fields apart by them.
    ImGui::InputText(id, &value);
}

void settings_window(const PanelContext& ctx, CorvaneApp& app, const FreeBand& band) {
    const ImGuiStyle& style = ImGui::GetStyle();
    float title_bar = ImGui::GetFontSize() + style.FramePadding.y * 2;
    // WindowPadding was scaled in draw_frame, so only the content size goes through pt. At scale 1
    // with padding 10 and a title bar of 22, the window is 470 by 242.
    ImVec2 size(ctx.pt(settings_content.x) + style.WindowPadding.x * 2,
                ctx.pt(settings_content.y) + style.WindowPadding.y * 2 + title_bar);
    ImGui::SetNextWindowSize(size);
    // Wholly inside the main window, centred in the free band; opaque, so the
    // panel's text does not show through.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The lower limit keeps the title bar in view when the band is short. With a height of 242 and
    // the work area at 0, a band from 40 to 160 has its middle at 100, but the centre becomes 121.
    ImVec2 centre(viewport->GetWorkCenter().x,
                  std::max(viewport->WorkPos.y + size.y * 0.5f, (band.top + band.bottom) * 0.5f));
    // Applied only when the window appears, so it can be dragged afterwards; the size above is set
    // every frame and follows the scale.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowBgAlpha(1.0f);
    ImGui::Begin(text::settings_title.data(), nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoSavedSettings);
    settings_row(ctx, text::server_ip_caption, "##server_ip", app.edit_config.server_ip);
    settings_row(ctx, text::ffmpeg_path_caption, "##ffmpeg_path", app.edit_config.ffmpeg_path);
    settings_row(ctx, text::stream_path_caption, "##stream_path", app.edit_config.stream_path);
    settings_row(ctx, text::publish_user_caption, "##publish_user", app.edit_config.publish_user);
    // Masked, and never filled with the saved password: the hint says one is there.
    ImGui::AlignTextToFramePadding();
    label(text::publish_password_caption);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(ctx.pt(field_width));
    // Judged by the live configuration, not the edited copy; ImGui shows the hint while the field
    // is empty.
    const char* hint =
        app.config.publish_password.empty() ? "" : text::publish_password_saved.data();
    ImGui::InputTextWithHint("##publish_password", hint, &app.edit_password,
                             ImGuiInputTextFlags_Password);
    // Taken at OK with the rest; a push running goes on as it started.
    ImGui::Checkbox(text::push_sound_checkbox.data(), &app.edit_config.push_sound);
    space(ctx, 10);
    if (ImGui::Button(text::ok_button.data())) app.click_settings_ok();
    ImGui::SameLine();
    // The abandoned edits stay in edit_config until settings_button_row overwrites them at the
    // next opening.
    if (ImGui::Button(text::cancel_button.data())) app.show_settings = false;
    ImGui::End();
}

}  // namespace

void draw_frame(CorvaneApp& app) {
    const PanelContext ctx{app.ui_scale};
    // Set afresh from the scale each frame, not multiplied onto the old value, so it cannot build
    // up.
    ImGui::GetStyle().WindowPadding = ImVec2(ctx.pt(floating_margin), ctx.pt(floating_margin));
    FreeBand band = central_panel(ctx, app);
    // Tested after the panel, so a click on the settings button opens the window in the same
    // frame.
    if (app.show_settings) settings_window(ctx, app, band);
}

void CorvaneApp::update() {
    // Comes before drawing, so the frame shows the newest reports.
    apply_messages(*this);
    draw_frame(*this);
}
