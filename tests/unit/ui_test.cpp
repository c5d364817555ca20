// The main panel and the settings window, driven through the real update.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/credentials.h"
#include "core/ui_text.h"
#include "gui/gui_run.h"
#include "own_pid_namespace.h"
#include "test_support.h"
#include "ui_harness.h"

using namespace ui_test;

namespace {

// Colours are compared for equality with what the draw lists hold, alpha included, so a shade that
// differs by one step in one channel fails the test.
const ImU32 green_dot = rgb(0, 255, 0);
const ImU32 red_dot = rgb(255, 0, 0);
const ImU32 orange_dot = rgb(255, 165, 0);
// Fills of the stream button, looked up by exact colour among the plain fills inside its
// rectangle. A button drawn in a hover shade would count as neither of them.
const ImU32 start_fill = rgb(46, 125, 50);
const ImU32 stop_fill = rgb(183, 28, 28);

// Edges of the panel's content at scale 1: a window 520 points wide with 8 points left free on
// each side, so content runs from 8 to 512. The scaled tests multiply these by 2.
constexpr float panel_left = 8;
constexpr float panel_right = 520 - 8;
// Distance from a group's border to what it holds. Text inside a group therefore starts at 8 + 6 =
// 14.
constexpr float group_margin = 6;
constexpr float px = 0.5f;  // positions are whole points; half a point is a real difference

const std::string panel = panel_window;
const std::string settings = settings_window;

// A string_view cannot be joined to a std::string with +, so the text constants go through this
// copy first.
std::string str(std::string_view s) {
    return std::string(s);
}

// Read from the current style at each call, because a change of scale changes it. An ImGui context
// must exist, so call this only while a harness is alive.
float item_spacing_y() {
    return ImGui::GetStyle().ItemSpacing.y;
}

// Goes through GetColorU32, as widgets do, so the style's alpha is applied before the value is
// compared with drawn colours. Needs a live harness too.
ImU32 theme_text() {
    return ImGui::GetColorU32(ImGuiCol_Text);
}

// Stands in for FFmpeg: notes its arguments and waits, so the push "runs".
std::string write_stand_in(const std::filesystem::path& dir) {
    std::string path = (dir / "push-stand-in").string();
    // The script writes its arguments, one per line, to its own path plus ".args". With exec the
    // shell turns into sleep, so the process that was started is the one that waits and no child
    // is left when it is ended. The unnamed stream closes at the end of this statement, which
    // matters because Linux refuses to run a file still open for writing.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexec sleep 60\n";
    // A stream creates the file without the execute bit, so it could not be started without this.
    chmod(path.c_str(), 0755);
    return path;
}

// The exact text expected in config.json: three keys in this order, two spaces of indent, no
// newline at the end. Values go in unescaped, so pass none with a quote or a backslash.
std::string file_text(std::string_view server_ip, std::string_view ffmpeg_path,
                      std::string_view stream_path) {
    return "{\n  \"server_ip\": \"" + str(server_ip) + "\",\n  \"ffmpeg_path\": \"" +
           str(ffmpeg_path) + "\",\n  \"stream_path\": \"" + str(stream_path) + "\"\n}";
}

// Each test gets its own harness, hence its own folder, config.json and ImGui context, and starts
// after one drawn frame. The FFmpeg path names a file that does not exist, so nothing real can be
// launched by accident.
class Ui : public ::testing::Test {
  protected:
    Ui() : h(Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen"}) {
        // Done before the first frame so that no report changes a row in the middle of a test. It
        // covers only the monitors started so far; one started later by OK is not retired.
        h.retire_monitors();
        h.frame();
    }

    // Returns void because ASSERT_TRUE leaves the function with a bare return. The closing
    // mouse_away draws one more frame with the pointer off the button, so hover colours do not get
    // into what the test reads next.
    void open_settings() {
        h.click(text::settings_button, panel);
        ASSERT_TRUE(h.app().show_settings);
        h.mouse_away();
    }

    UiHarness h;
};

TEST_F(Ui, FirstFrameShowsTheStartUpState) {
    SCOPED_TRACE(h.screen(panel));
    const ImU32 text_colour = theme_text();

    EXPECT_TRUE(h.shows(panel, text::settings_button));
    TextRun heading = h.text(panel, text::heading);
    EXPECT_EQ(heading.font, h.app().fonts.heading());
    EXPECT_EQ(heading.colour, text_colour);
    EXPECT_EQ(heading.rect.Min.x, panel_left);

    struct Row {
        std::string_view label;
        ImU32 dot;
    };
    // Expected rows from top to bottom. All three flags are still false here, and only a missing
    // FFmpeg gets the red dot.
    const Row rows[] = {{text::ffmpeg_missing, red_dot},
                        {text::server_failed, orange_dot},
                        {text::port_closed, orange_dot}};
    std::vector<TextRun> dots = h.find_text(panel, text::dot);
    // An assertion rather than an expectation: the loop below indexes three dots and would read
    // past the end if fewer were found.
    ASSERT_EQ(dots.size(), 3u);
    // Sorted by height so that dots[i] belongs to rows[i] whatever order the runs were found in.
    std::sort(dots.begin(), dots.end(),
              [](const TextRun& a, const TextRun& b) { return a.rect.Min.y < b.rect.Min.y; });
    for (std::size_t i = 0; i < 3; ++i) {
        TextRun label = h.text(panel, rows[i].label);
        EXPECT_EQ(dots[i].colour, rows[i].dot) << rows[i].label;
        EXPECT_EQ(label.colour, text_colour) << rows[i].label;
        EXPECT_EQ(label.rect.Min.y, dots[i].rect.Min.y) << "dot and text share a row";
        EXPECT_GT(label.rect.Min.x, dots[i].rect.Max.x);
    }

    for (auto s : {text::status_group, text::stream_group, text::server_ip_caption,
                   text::push_address_caption, text::viewer_address_caption})
        EXPECT_EQ(h.text(panel, s).colour, text_colour) << s;
    // Equal tops show that a value stands on the same row as its caption; the two addresses below
    // are checked the same way.
    EXPECT_EQ(h.text(panel, "127.0.0.1").rect.Min.y,
              h.text(panel, text::server_ip_caption).rect.Min.y);
    EXPECT_EQ(h.text(panel, "rtsp://127.0.0.1:8554/screen").rect.Min.y,
              h.text(panel, text::push_address_caption).rect.Min.y);
    EXPECT_EQ(h.text(panel, "http://127.0.0.1:8889/webrtc.html?src=screen").rect.Min.y,
              h.text(panel, text::viewer_address_caption).rect.Min.y);

    const SeenItem& button = h.require_item(text::start_button, panel);
    EXPECT_TRUE(h.shows(panel, text::start_button));
    // fills_inside returns a map, and [] on a colour that is not there gives 0, so a missing fill
    // fails here as a plain count.
    EXPECT_GT(h.fills_inside(panel, button.rect)[start_fill], 0);
    EXPECT_EQ(h.text(panel, text::log_waiting).colour, text_colour);

    EXPECT_FALSE(h.drawn(settings));
    EXPECT_FALSE(h.item(text::stop_button));
}

TEST_F(Ui, StatusRowsFollowTheirFlags) {
    struct Case {
        bool ffmpeg, server, port;
    };
    // The first two cases are opposites, so each row is seen both good and failed. In {true,
    // false, true} the middle row must be orange with its failure text while both its neighbours
    // are green.
    for (Case c : {Case{true, false, true}, Case{false, true, false}, Case{true, true, true}}) {
        // The flags are written straight into the app. With the monitors retired nothing
        // overwrites them, and the next frame draws from them.
        h.app().ffmpeg_found = c.ffmpeg;
        h.app().server_reachable = c.server;
        h.app().port_open = c.port;
        h.frame();
        SCOPED_TRACE(h.screen(panel));
        struct Row {
            bool ok;
            std::string_view ok_text, failed_text;
            ImU32 failed_dot;
        };
        const Row rows[] = {{c.ffmpeg, text::ffmpeg_ok, text::ffmpeg_missing, red_dot},
                            {c.server, text::server_ok, text::server_failed, orange_dot},
                            {c.port, text::port_ok, text::port_closed, orange_dot}};
        std::vector<TextRun> dots = h.find_text(panel, text::dot);
        ASSERT_EQ(dots.size(), 3u);
        std::sort(dots.begin(), dots.end(),
                  [](const TextRun& a, const TextRun& b) { return a.rect.Min.y < b.rect.Min.y; });
        for (std::size_t i = 0; i < 3; ++i) {
            const Row& row = rows[i];
            EXPECT_EQ(dots[i].colour, row.ok ? green_dot : row.failed_dot) << i;
            EXPECT_EQ(h.text(panel, row.ok ? row.ok_text : row.failed_text).rect.Min.y,
                      dots[i].rect.Min.y);
            // The text for the other state must be gone, so a row that draws both fails.
            EXPECT_FALSE(h.shows(panel, row.ok ? row.failed_text : row.ok_text));
        }
    }
}

TEST_F(Ui, PanelSpacesAndGroupMargins) {
    SCOPED_TRACE(h.screen(panel));
    const float s = item_spacing_y();
    const SeenItem& gear = h.require_item(text::settings_button, panel);
    EXPECT_EQ(gear.rect.Max.x, panel_right) << "right-aligned in the top row";
    EXPECT_EQ(gear.rect.Min.y, 8);

    TextRun heading = h.text(panel, text::heading);
    EXPECT_GE(heading.rect.Min.y, gear.rect.Max.y) << "heading below the top row";
    TextRun status = h.text(panel, text::status_group);
    TextRun first_row = h.text(panel, text::ffmpeg_missing);
    TextRun last_row = h.text(panel, text::port_closed);
    TextRun stream = h.text(panel, text::stream_group);
    TextRun viewer = h.text(panel, text::viewer_address_caption);
    const SeenItem& button = h.require_item(text::start_button, panel);
    TextRun log = h.text(panel, text::log_waiting);

    // Each gap from here on is the panel's own space plus one ItemSpacing.y, plus 6 for each group
    // edge it crosses. Heading to status crosses one edge, 15 + s + 6; last status row to stream
    // title crosses two, 6 + 10 + s + 6; title to first row crosses none, 5 + s.
    EXPECT_EQ(status.rect.Min.y, heading.rect.Max.y + 15 + s + group_margin);
    EXPECT_EQ(first_row.rect.Min.y, status.rect.Max.y + 5 + s);
    EXPECT_EQ(stream.rect.Min.y, last_row.rect.Max.y + group_margin + 10 + s + group_margin);
    EXPECT_EQ(h.text(panel, text::server_ip_caption).rect.Min.y, stream.rect.Max.y + 5 + s);
    EXPECT_EQ(button.rect.Min.y, viewer.rect.Max.y + group_margin + 15 + s);
    EXPECT_EQ(log.rect.Min.y, button.rect.Max.y + 10 + s + group_margin);

    for (const TextRun& inside : {status, stream, log})
        EXPECT_EQ(inside.rect.Min.x, panel_left + group_margin);
}

TEST_F(Ui, GroupBordersWrapTheirContentOnly) {
    SCOPED_TRACE(h.screen(panel));
    // The borders are recognised by colour alone, so this one list holds the vertices of all the
    // group frames; the loop below tells them apart by height.
    std::vector<ImVec2> border = h.vertices_of(panel, ImGui::GetColorU32(ImGuiCol_Border));
    ASSERT_FALSE(border.empty());

    struct Group {
        std::string_view first;
        std::vector<std::string_view> texts;  // every text, the widest among them
    };
    const Group groups[] = {
        {text::status_group,
         {text::status_group, text::ffmpeg_missing, text::server_failed, text::port_closed}},
        {text::stream_group,
         {text::stream_group, "127.0.0.1", "rtsp://127.0.0.1:8554/screen",
          "http://127.0.0.1:8889/webrtc.html?src=screen"}},
        {text::log_waiting, {text::log_waiting}},
    };
    for (const Group& g : groups) {
        // The rectangle starts from a real text. An empty one at 0, 0 would drag the union to the
        // window's corner.
        ImRect content = h.text(panel, g.first).rect;
        for (auto t : g.texts) content.Add(h.text(panel, t).rect);
        ImRect expected(content.Min.x - group_margin, content.Min.y - group_margin,
                        content.Max.x + group_margin, content.Max.y + group_margin);
        // Starts inside out, so the first vertex added sets all four sides. If none falls into the
        // band it stays that way and the comparisons below fail.
        ImRect drawn(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        // Takes the vertices within 4 points above or below this group. The frames of neighbouring
        // groups are at least 10 points plus the item spacing apart, so none of theirs gets in.
        for (ImVec2 v : border)
            if (v.y > expected.Min.y - 4 && v.y < expected.Max.y + 4) drawn.Add(v);
        // The stroke is a pixel wide and antialiased: a point either side of the line.
        EXPECT_NEAR(drawn.Min.x, expected.Min.x, 1.5) << g.first;
        EXPECT_NEAR(drawn.Min.y, expected.Min.y, 1.5) << g.first;
        EXPECT_NEAR(drawn.Max.x, expected.Max.x, 1.5) << g.first;
        EXPECT_NEAR(drawn.Max.y, expected.Max.y, 1.5) << g.first;
        // A group as wide as the panel would reach 512; its border has to end before 462.
        EXPECT_LT(drawn.Max.x, panel_right - 50) << g.first << " is not stretched to the panel";
    }
}

TEST_F(Ui, StreamButtonFollowsStreaming) {
    struct Case {
        bool streaming;
        std::string_view text, other_text;
        ImU32 fill, other_fill;
    };
    for (Case c : {Case{false, text::start_button, text::stop_button, start_fill, stop_fill},
                   Case{true, text::stop_button, text::start_button, stop_fill, start_fill}}) {
        // Only the phase is set and no process is started: the test is about how the button is
        // drawn for each phase.
        h.app().phase = c.streaming ? PushPhase::pushing : PushPhase::idle;
        h.frame();
        SCOPED_TRACE(c.text);
        const SeenItem& button = h.require_item(c.text, panel);
        EXPECT_FALSE(h.item(c.other_text, panel));
        EXPECT_EQ(button.rect.Min.x, panel_left);
        // 512 - 8 = 504 points: the button fills the whole content width.
        EXPECT_EQ(button.rect.GetWidth(), panel_right - panel_left);
        EXPECT_EQ(button.rect.GetHeight(), 50);

        auto fills = h.fills_inside(panel, button.rect);
        EXPECT_GT(fills[c.fill], 0);
        EXPECT_EQ(fills.count(c.other_fill), 0u);

        // Rounded by about 8 points: the fill's top edge starts that far in.
        float top_left = FLT_MAX;
        for (ImVec2 v : h.vertices_of(panel, c.fill))
            if (v.y <= button.rect.Min.y + 1) top_left = std::min(top_left, v.x);
        // With the button's left edge at 8, the leftmost fill vertex on the top edge must lie
        // between 13 and 17. A square corner would put it at 8 and fail; the margin allows for the
        // corner's segments and antialiasing.
        EXPECT_GT(top_left, button.rect.Min.x + 5);
        EXPECT_LT(top_left, button.rect.Min.x + 9);

        TextRun label = h.text(panel, c.text);
        EXPECT_EQ(label.colour, theme_text());
        EXPECT_NEAR(label.rect.GetCenter().x, button.rect.GetCenter().x, 1);
        EXPECT_NEAR(label.rect.GetCenter().y, button.rect.GetCenter().y, 1);
    }
}

TEST_F(Ui, LongLogLineWrapsAndThePanelDoesNotScroll) {
    std::string line(text::log_start_failed);
    for (int i = 0; i < 30; ++i) line += "No such file or directory (os error 2) ";
    h.app().log = line;
    // ImGui sends the wheel to the window under the pointer, so the pointer has to be over the
    // panel for the scroll to be tried at all.
    h.mouse_to(ImVec2(200, 380));
    ImGui::GetIO().MouseWheel = -5;
    h.frame();
    // The second frame gets no wheel of its own. It is drawn so that a scroll which takes effect
    // one frame late is noticed too.
    ImGui::GetIO().MouseWheel = 0;
    h.frame();
    ImGuiWindow* w = h.window(panel);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Scroll.y, 0);
    EXPECT_EQ(h.require_item(text::settings_button, panel).rect.Min.y, 8);
    // Wrapped inside the panel: no glyph beyond the group's right edge.
    float right = 0;
    for (ImVec2 v : h.vertices_of(panel, theme_text())) right = std::max(right, v.x);
    EXPECT_LE(right, panel_right);
}

// The flag for FFmpeg is false from the start, so the click must end in a log line and leave the
// phase alone. click returns after the frame that handled it, and the log is drawn below the
// button, so the new text is already on screen.
TEST_F(Ui, StartClickWithoutFfmpegOnlyLogs) {
    h.click(text::start_button, panel);
    EXPECT_EQ(h.app().log, text::log_not_installed);
    EXPECT_TRUE(h.shows(panel, text::log_not_installed)) << "shown in the frame of the click";
    EXPECT_FALSE(h.app().streaming());
    h.mouse_away();
    EXPECT_TRUE(h.item(text::start_button, panel));
}

TEST_F(Ui, StopClickLogsAtOnceAndTheButtonTurnsNextFrame) {
    // Processes inside a PID namespace cannot see or signal those outside it, so whatever pressing
    // Stop ends stays within the test's own. Without such a namespace the test fails here, before
    // the button is pressed.
    ASSERT_TRUE(in_own_pid_namespace());
    h.app().phase = PushPhase::pushing;
    h.frame();
    // Within one frame the button is drawn first and the log after it. The click therefore changes
    // the log in the same frame, while the button keeps its old label until the next.
    h.click(text::stop_button, panel);
    EXPECT_FALSE(h.app().streaming());
    EXPECT_TRUE(h.shows(panel, text::log_stopped));
    EXPECT_TRUE(h.item(text::stop_button, panel)) << "the button drawn before the click";

    h.mouse_away();
    const SeenItem& button = h.require_item(text::start_button, panel);
    EXPECT_GT(h.fills_inside(panel, button.rect)[start_fill], 0);
    EXPECT_TRUE(h.shows(panel, text::log_stopped));
}

TEST_F(Ui, StartClickPushesTheLiveConfigWhileSettingsAreEdited) {
    if (!in_own_pid_namespace()) GTEST_SKIP() << "the stand-in should end with the namespace";
    std::string stand_in = write_stand_in(h.dir());
    h.app().config.ffmpeg_path = stand_in;
    h.app().ffmpeg_found = true;
    open_settings();
    h.select_all_and_type("##stream_path", "typed-not-confirmed");
    h.select_all_and_type("##server_ip", "127.0.0.2");

    h.click(text::start_button, panel);
    EXPECT_TRUE(h.app().streaming());
    EXPECT_TRUE(h.shows(panel, text::log_started));
    EXPECT_TRUE(h.item(text::start_button, panel));
    EXPECT_TRUE(h.drawn(settings)) << "the window stays open";

    h.mouse_away();
    const SeenItem& button = h.require_item(text::stop_button, panel);
    EXPECT_GT(h.fills_inside(panel, button.rect)[stop_fill], 0);

    std::string args;
    test_support::wait_until(
        [&] { return !(args = test_support::read_all(stand_in + ".args")).empty(); },
        std::chrono::seconds(2));
    // The newlines on both sides require the address to be a whole argument of its own, with
    // another before it. An address that merely starts this way would not match.
    EXPECT_NE(args.find("\nrtsp://127.0.0.1:8554/screen\n"), std::string::npos) << args;
}

TEST_F(Ui, SettingsButtonOpensTheWindowWithLiveValues) {
    // Values that match nothing live, so the equality below can only hold if the click copied
    // config into edit_config.
    h.app().edit_config = Config{"stale", "stale", "stale"};
    h.click(text::settings_button, panel);
    EXPECT_TRUE(h.app().show_settings);
    EXPECT_EQ(h.app().edit_config, h.app().config);
    EXPECT_TRUE(h.drawn(settings)) << "drawn in the frame of the click";

    h.mouse_away();
    SCOPED_TRACE(h.screen(settings));
    EXPECT_TRUE(h.shows(settings, text::settings_title));
    struct Row {
        std::string_view caption, field, value;
    };
    // Fields are looked up by hidden labels: ImGui does not draw what follows "##", so the visible
    // captions are separate texts.
    const Row rows[] = {{text::server_ip_caption, "##server_ip", "127.0.0.1"},
                        {text::ffmpeg_path_caption, "##ffmpeg_path", "/nonexistent/ffmpeg"},
                        {text::stream_path_caption, "##stream_path", "screen"},
                        // Nothing saved: both empty.
                        {text::publish_user_caption, "##publish_user", ""},
                        {text::publish_password_caption, "##publish_password", ""}};
    float row_top = 0;
    for (const Row& row : rows) {
        TextRun caption = h.text(settings, row.caption);
        const SeenItem& field = h.require_item(row.field, settings);
        EXPECT_GT(field.rect.Min.y, row_top) << "rows top to bottom";
        row_top = field.rect.Min.y;
        EXPECT_EQ(field.rect.Min.x, caption.rect.Max.x + ImGui::GetStyle().ItemSpacing.x)
            << "the field right after its own caption";
        EXPECT_EQ(field.rect.GetWidth(), 280);
        // An empty value has no glyphs to look for, so the two publishing fields are checked for
        // position and width only.
        if (!row.value.empty()) {
            EXPECT_TRUE(field.rect.Contains(h.text(settings, row.value).rect)) << row.field;
        }
    }
    // The sound's switch on the row below the last field, at the captions' edge.
    const SeenItem& last_field = h.require_item("##publish_password", settings);
    const SeenItem& sound = h.require_item(text::push_sound_checkbox, settings);
    EXPECT_EQ(sound.rect.Min.y, last_field.rect.Max.y + item_spacing_y());
    EXPECT_EQ(sound.rect.Min.x, h.text(settings, text::server_ip_caption).rect.Min.x);
    EXPECT_TRUE(sound.rect.Contains(h.text(settings, text::push_sound_checkbox).rect));
    const SeenItem& ok = h.require_item(text::ok_button, settings);
    const SeenItem& cancel = h.require_item(text::cancel_button, settings);
    EXPECT_EQ(ok.rect.Min.y, sound.rect.Max.y + 10 + item_spacing_y());
    // The window has no scrollbar and cannot be resized, so a button below this edge would be out
    // of reach.
    EXPECT_LE(ok.rect.Max.y, h.window(settings)->ContentRegionRect.Max.y) << "inside the frame";
    EXPECT_EQ(cancel.rect.Min.y, ok.rect.Min.y);
    EXPECT_GT(cancel.rect.Min.x, ok.rect.Max.x);
}

TEST_F(Ui, SettingsWindowFrameIsFixed) {
    open_settings();
    ImGuiWindow* w = h.window(settings);
    ASSERT_TRUE(w);
    // This is the inside of the window, without padding and title bar; the window itself is larger
    // than 450 x 200.
    EXPECT_EQ(w->ContentRegionRect.GetWidth(), 450);
    EXPECT_EQ(w->ContentRegionRect.GetHeight(), 200);
    EXPECT_EQ(w->WindowPadding.x, 10);
    EXPECT_EQ(w->WindowPadding.y, 10);
    EXPECT_FALSE(w->HasCloseButton);
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoCollapse);
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoResize);
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoScrollbar);
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoScrollWithMouse);
    EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoTitleBar);

    // Dragging the title bar moves it; dragging its corner does not resize it.
    ImVec2 pos = w->Pos, size = w->Size;
    ImRect title = w->TitleBarRect();
    // Holds the title bar 5 points from its left end, halfway up. The drag goes 30 to the left and
    // 20 down, and the window has to follow by exactly that.
    ImVec2 grab(title.Min.x + 5, title.GetCenter().y);
    h.drag(grab, ImVec2(grab.x - 30, grab.y + 20));
    EXPECT_EQ(w->Pos.x, pos.x - 30);
    EXPECT_EQ(w->Pos.y, pos.y + 20);
    // Two points inside the bottom right corner, where ImGui puts the grip of a resizable window.
    // The position is read after the move above, or the pointer would miss it.
    ImVec2 corner(w->Pos.x + w->Size.x - 2, w->Pos.y + w->Size.y - 2);
    h.drag(corner, ImVec2(corner.x + 40, corner.y + 40));
    EXPECT_EQ(w->Size.x, size.x);
    EXPECT_EQ(w->Size.y, size.y);
    // One more frame, so that a change of size applied late would show in the checks below.
    h.frame();
    EXPECT_EQ(w->ContentRegionRect.GetWidth(), 450);
    EXPECT_EQ(w->ContentRegionRect.GetHeight(), 200);
    EXPECT_TRUE(h.app().show_settings);
}

TEST_F(Ui, OkReplacesConfigSavesLogsStartsAMonitorAndCloses) {
    open_settings();
    h.select_all_and_type("##stream_path", "讲台-2");
    EXPECT_EQ(h.app().config.stream_path, "screen") << "typing touches only the edit copy";
    // Read after the typing and right before the click, so that the rise by one belongs to OK
    // alone.
    std::uint64_t monitors = h.app().monitors.current();

    h.click(text::ok_button, settings);
    EXPECT_EQ(h.app().config, (Config{"127.0.0.1", "/nonexistent/ffmpeg", "讲台-2"}));
    EXPECT_EQ(h.read_config_file(), file_text("127.0.0.1", "/nonexistent/ffmpeg", "讲台-2"));
    EXPECT_EQ(h.app().log, text::log_config_updated);
    EXPECT_EQ(h.app().monitors.current(), monitors + 1) << "one more monitor";
    EXPECT_FALSE(h.app().show_settings);
    EXPECT_TRUE(h.item(text::cancel_button, settings)) << "still drawn in the frame of the click";

    h.mouse_away();
    SCOPED_TRACE(h.screen(panel));
    EXPECT_FALSE(h.drawn(settings));
    EXPECT_TRUE(h.shows(panel, text::log_config_updated));
    // The panel shows the stream path as it was typed, not percent-encoded, in both addresses.
    EXPECT_TRUE(h.shows(panel, "rtsp://127.0.0.1:8554/讲台-2"));
    EXPECT_TRUE(h.shows(panel, "http://127.0.0.1:8889/webrtc.html?src=讲台-2"));
}

// The user name is shown as saved; of the password only that one is saved. A new
// one replaces it at OK, none typed keeps it, a cleared user name drops both.
TEST_F(Ui, PublishingUserNameAndPasswordAreSavedAndThePasswordNeverShown) {
    // Holds characters that mean something in an address (@, : and /), a space and one outside
    // ASCII, so cutting or encoding it anywhere before the save would change the bytes compared
    // below.
    const std::string password = "p@ss:w/rd 中";
    const std::filesystem::path secret = h.dir() / "publish-password";
    // Four rounds, each starting from what the one before saved: set both, confirm with no
    // password typed, replace the password, clear the user name.
    open_settings();
    EXPECT_FALSE(h.shows(settings, text::publish_password_saved)) << "none saved yet";
    h.select_all_and_type("##publish_user", "讲台 1");
    h.select_all_and_type("##publish_password", password);
    h.mouse_away();
    EXPECT_FALSE(h.shows(settings, "p@ss")) << "masked while typed";
    h.click(text::ok_button, settings);
    EXPECT_EQ(h.app().config,
              (Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen", "讲台 1", password}));
    // The expected text is rendered from a config that has the user name but no password, so the
    // file must match one that never knew it. The password goes into a file of its own beside it.
    EXPECT_EQ(h.read_config_file(),
              render_config(Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen", "讲台 1"}));
    EXPECT_EQ(test_support::read_all(secret), password);
    EXPECT_EQ(h.app().log, text::log_config_updated);
    h.mouse_away();
    EXPECT_TRUE(h.shows(panel, "rtsp://127.0.0.1:8554/screen")) << "the address without them";
    EXPECT_FALSE(h.shows(panel, "p@ss"));

    open_settings();
    SCOPED_TRACE(h.screen(settings));
    EXPECT_TRUE(h.shows(settings, "讲台 1"));
    EXPECT_TRUE(h.shows(settings, text::publish_password_saved));
    EXPECT_TRUE(h.app().edit_password.empty()) << "the field never holds the saved one";
    h.click(text::ok_button, settings);
    EXPECT_EQ(h.app().config.publish_password, password) << "none typed: kept";
    EXPECT_EQ(test_support::read_all(secret), password);

    open_settings();
    h.select_all_and_type("##publish_password", "new");
    h.click(text::ok_button, settings);
    EXPECT_EQ(h.app().config.publish_password, "new");
    EXPECT_EQ(test_support::read_all(secret), "new");

    open_settings();
    h.select_all_and_type("##publish_user", "");
    h.click(text::ok_button, settings);
    // Only the user name was cleared, yet the password must be empty in the live config too, and
    // its file must be gone rather than left empty.
    EXPECT_EQ(h.app().config, (Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen"}));
    EXPECT_EQ(h.read_config_file(), file_text("127.0.0.1", "/nonexistent/ffmpeg", "screen"))
        << "without them the file is as it always was";
    EXPECT_FALSE(std::filesystem::exists(secret));
}

// The sound's switch: on by default, flipped in the edit copy only, taken at OK
// (the file then says it is off), dropped by cancel; back on, the file is as it
// always was.
TEST_F(Ui, SoundSwitchIsTakenAtOkAndSavedOnlyWhenOff) {
    const std::string file = h.read_config_file();
    const ImU32 check_mark = ImGui::GetColorU32(ImGuiCol_CheckMark);
    // Looks for the tick by its colour in the settings window's draw list, so it tells what the
    // last drawn frame showed, not what the config holds.
    auto checked = [&] { return !h.vertices_of(settings, check_mark).empty(); };
    open_settings();
    EXPECT_TRUE(checked()) << "on by default";
    h.click(text::push_sound_checkbox, settings);
    EXPECT_FALSE(h.app().edit_config.push_sound);
    EXPECT_TRUE(h.app().config.push_sound) << "the live value waits for OK";
    h.mouse_away();
    EXPECT_FALSE(checked());
    EXPECT_EQ(h.read_config_file(), file);

    h.click(text::ok_button, settings);
    EXPECT_FALSE(h.app().config.push_sound);
    EXPECT_EQ(h.read_config_file(),
              render_config(Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen", "", "", false}));
    // The comparison above uses the program's own render_config for the expected text. This pins
    // the key and its value independently of it.
    EXPECT_NE(h.read_config_file().find("\"push_sound\": false"), std::string::npos);
    EXPECT_EQ(h.app().log, text::log_config_updated);

    open_settings();
    EXPECT_FALSE(checked()) << "the window shows the saved value";
    h.click(text::push_sound_checkbox, settings);
    EXPECT_TRUE(h.app().edit_config.push_sound);
    h.click(text::cancel_button, settings);
    EXPECT_FALSE(h.app().config.push_sound) << "cancel drops it";

    open_settings();
    // Opening copied the live false into the edit copy again, the cancelled flip being lost, so
    // one click turns the switch on.
    h.click(text::push_sound_checkbox, settings);
    h.click(text::ok_button, settings);
    EXPECT_TRUE(h.app().config.push_sound);
    EXPECT_EQ(h.read_config_file(), file) << "on: byte for byte as without the switch";
}

// A pair FFmpeg would cut is refused with the reason; nothing is applied or saved.
TEST_F(Ui, PairTooLongForFfmpegIsRefusedAndTheWindowStaysOpen) {
    open_settings();
    // A harmless change made together with the refused pair. It must not be applied either: OK
    // takes the whole edit copy or nothing.
    h.select_all_and_type("##stream_path", "other");
    h.select_all_and_type("##publish_user", "u");
    // Nine bytes each, encoded: 2 + 14 * 9 = 128.
    h.select_all_and_type("##publish_password", "中中中中中中中中中中中中中中");
    std::uint64_t monitors = h.app().monitors.current();
    h.click(text::ok_button, settings);
    EXPECT_TRUE(h.app().show_settings);
    EXPECT_EQ(h.app().log,
              str(text::log_failed) + *credentials_refusal("u", "中中中中中中中中中中中中中中"));
    // The line above gets its reason from credentials_refusal itself, so the length is also
    // checked here as written text.
    EXPECT_NE(h.app().log.str().find("128 字节"), std::string::npos) << h.app().log.str();
    EXPECT_EQ(h.app().config, (Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen"}));
    EXPECT_EQ(h.read_config_file(), file_text("127.0.0.1", "/nonexistent/ffmpeg", "screen"));
    EXPECT_EQ(h.app().monitors.current(), monitors);
    EXPECT_FALSE(std::filesystem::exists(h.dir() / "publish-password"));

    // One character less fits.
    h.select_all_and_type("##publish_password", "中中中中中中中中中中中中中");
    // Thirteen characters give 2 + 13 * 9 = 119 bytes and are accepted, where 128 were refused.
    // The window is still open from the refused attempt, so the field can be corrected without
    // reopening it.
    h.click(text::ok_button, settings);
    EXPECT_FALSE(h.app().show_settings);
    EXPECT_EQ(h.app().config.publish_password, "中中中中中中中中中中中中中");
}

TEST(UiFile, OkWithNothingChangedRewritesTheFile) {
    // The file starts as an array of the three values in field order, with spaces around it. The
    // app accepts that form, and OK writes the object form even though no value changed.
    UiHarness h(R"(  ["127.0.0.1", "/nonexistent/ffmpeg", "screen"]  )");
    h.retire_monitors();
    h.frame();
    h.click(text::settings_button, panel);
    h.click(text::ok_button, settings);
    EXPECT_EQ(h.read_config_file(), file_text("127.0.0.1", "/nonexistent/ffmpeg", "screen"));
    EXPECT_EQ(h.app().log, text::log_config_updated);
    EXPECT_FALSE(h.app().show_settings);
}

TEST_F(Ui, OkThatCannotSaveSaysWhyAndStillAppliesTheValues) {
    // A directory where the file belongs: no save can replace it.
    std::filesystem::remove(h.config_path());
    // The file is removed first because a directory cannot be created where a file of that name
    // exists.
    std::filesystem::create_directory(h.config_path());
    open_settings();
    h.select_all_and_type("##stream_path", "讲台-2");
    std::uint64_t monitors = h.app().monitors.current();

    h.click(text::ok_button, settings);
    // The reason at the end is the system's own text and number for the error: 21 is EISDIR on
    // Linux.
    const std::string failed = str(text::log_config_save_failed) + "Is a directory (os error 21)";
    EXPECT_EQ(h.app().log, failed);
    EXPECT_EQ(h.app().config, (Config{"127.0.0.1", "/nonexistent/ffmpeg", "讲台-2"}));
    // The failed save holds back only the file. The new values are live, so a monitor is started
    // for them and the window closes as after a good save.
    EXPECT_EQ(h.app().monitors.current(), monitors + 1) << "one more monitor";
    EXPECT_FALSE(h.app().show_settings);
    EXPECT_TRUE(std::filesystem::is_directory(h.config_path()));

    h.mouse_away();
    SCOPED_TRACE(h.screen(panel));
    EXPECT_FALSE(h.drawn(settings));
    EXPECT_TRUE(h.shows(panel, failed));
    EXPECT_FALSE(h.shows(panel, text::log_config_updated));
    EXPECT_TRUE(h.shows(panel, "rtsp://127.0.0.1:8554/讲台-2"));
}

TEST_F(Ui, ClearedServerIpIsStoredEmptyAndTheAddressesLoseTheirHost) {
    open_settings();
    h.select_all_and_type("##server_ip", "");
    EXPECT_EQ(h.app().edit_config.server_ip, "");
    h.click(text::ok_button, settings);
    EXPECT_EQ(h.app().config.server_ip, "");
    // An empty address is accepted as it is, and its key stays in the file with an empty value.
    EXPECT_EQ(h.read_config_file(), file_text("", "/nonexistent/ffmpeg", "screen"));

    h.mouse_away();
    SCOPED_TRACE(h.screen(panel));
    EXPECT_TRUE(h.shows(panel, "rtsp://:8554/screen"));
    EXPECT_TRUE(h.shows(panel, "http://:8889/webrtc.html?src=screen"));
}

TEST_F(Ui, StreamGroupShowsAddressesOfTheLiveConfig) {
    struct Case {
        Config config;
        std::string_view push, viewer;
    };
    // No host, no stream name, and an IPv6 host in brackets with a stream name holding a space, a
    // slash and a question mark. All are shown unescaped, and an empty part simply leaves its
    // place in the address empty.
    const Case cases[] = {
        {{"", "x", "screen"}, "rtsp://:8554/screen", "http://:8889/webrtc.html?src=screen"},
        {{"127.0.0.1", "x", ""},
         "rtsp://127.0.0.1:8554/",
         "http://127.0.0.1:8889/webrtc.html?src="},
        {{"[::1]", "x", "讲台 a/b?c"},
         "rtsp://[::1]:8554/讲台 a/b?c",
         "http://[::1]:8889/webrtc.html?src=讲台 a/b?c"},
    };
    for (const Case& c : cases) {
        h.app().config = c.config;
        h.frame();
        h.frame();  // new characters reach the atlas before this one
        SCOPED_TRACE(h.screen(panel));
        EXPECT_TRUE(h.shows(panel, c.push));
        EXPECT_TRUE(h.shows(panel, c.viewer));
        // An empty server address draws no glyphs, so there is nothing to look for in that case.
        if (!c.config.server_ip.empty()) {
            EXPECT_TRUE(h.shows(panel, c.config.server_ip));
        }
    }
}

TEST_F(Ui, CancelKeepsEverythingAndReopeningShowsTheLiveValues) {
    // File, config and monitor count are noted before the window opens, so the checks after cancel
    // cover the whole time it was open.
    const std::string file = h.read_config_file();
    const Config live = h.app().config;
    std::uint64_t monitors = h.app().monitors.current();
    open_settings();
    h.select_all_and_type("##server_ip", "127.0.0.2");
    EXPECT_EQ(h.app().edit_config.server_ip, "127.0.0.2");

    h.click(text::cancel_button, settings);
    EXPECT_FALSE(h.app().show_settings);
    EXPECT_EQ(h.app().config, live);
    EXPECT_EQ(h.read_config_file(), file);
    EXPECT_EQ(h.app().log, text::log_waiting);
    EXPECT_EQ(h.app().monitors.current(), monitors);
    h.mouse_away();
    EXPECT_FALSE(h.drawn(settings));
    EXPECT_EQ(h.app().edit_config.server_ip, "127.0.0.2") << "kept until the next opening";

    // Cancel leaves the edit copy alone because it is the opening that overwrites it with the live
    // values. Without that copy the abandoned address would come back here.
    open_settings();
    EXPECT_EQ(h.app().edit_config, live);
    EXPECT_TRUE(h.shows(settings, "127.0.0.1"));
    EXPECT_FALSE(h.shows(settings, "127.0.0.2"));
}

TEST_F(Ui, SettingsButtonWhileOpenReloadsTheEditCopy) {
    open_settings();
    h.select_all_and_type("##stream_path", "abandoned");
    EXPECT_EQ(h.app().edit_config.stream_path, "abandoned");
    // The settings window does not block the panel, so its button can be pressed again. The second
    // press does not close the window but loads the live values once more.
    h.click(text::settings_button, panel);
    EXPECT_TRUE(h.app().show_settings);
    EXPECT_EQ(h.app().edit_config, h.app().config);
    // An ImGui text field shows its own buffer while it is being edited. The click has taken the
    // focus away, so the frame drawn here shows the reloaded value.
    h.mouse_away();
    EXPECT_TRUE(h.drawn(settings));
    EXPECT_TRUE(h.shows(settings, "screen"));
    EXPECT_FALSE(h.shows(settings, "abandoned"));
}

TEST_F(Ui, EnterInAFieldDoesNotConfirm) {
    const std::string file = h.read_config_file();
    open_settings();
    h.select_all_and_type("##stream_path", "entered");
    h.press(ImGuiKey_Enter);
    // ImGui has separate keys for the main Enter and the one on the keypad, so each is tried.
    h.press(ImGuiKey_KeyPadEnter);
    h.frame();
    EXPECT_TRUE(h.app().show_settings);
    EXPECT_TRUE(h.drawn(settings));
    EXPECT_EQ(h.app().edit_config.stream_path, "entered");
    EXPECT_EQ(h.app().config.stream_path, "screen");
    EXPECT_EQ(h.read_config_file(), file);
    EXPECT_EQ(h.app().log, text::log_waiting);
}

TEST_F(Ui, LongValuesScrollInsideTheFieldAndNeverGrowTheWindow) {
    open_settings();
    ImGuiWindow* w = h.window(settings);
    ASSERT_TRUE(w);
    const ImVec2 size = w->Size;

    std::string typed;
    // 40 pieces of 27 characters make 1080, far more than a field 280 points wide can show.
    for (int i = 0; i < 40; ++i) typed += "/深/very-long-directory-name";
    h.click("##ffmpeg_path", settings);
    h.type(typed);
    h.frame();
    // The click puts the cursor somewhere in the path already there, so the typed text is looked
    // for as one unbroken piece and not compared with the whole value.
    EXPECT_NE(h.app().edit_config.ffmpeg_path.find(typed), std::string::npos);

    Config long_live = h.app().config;
    long_live.stream_path = std::string(5000, 'x');
    h.app().config = long_live;
    h.click(text::settings_button, panel);  // reload from the live values
    h.mouse_away();
    // Nothing was cut when the long value was loaded from the config, just as nothing was cut from
    // the typed one.
    EXPECT_EQ(h.app().edit_config.stream_path.size(), 5000u);

    for (const char* field : {"##ffmpeg_path", "##stream_path"})
        EXPECT_EQ(h.require_item(field, settings).rect.GetWidth(), 280) << field;
    EXPECT_EQ(w->Size.x, size.x);
    EXPECT_EQ(w->Size.y, size.y);
    EXPECT_EQ(w->ContentRegionRect.GetWidth(), 450);
    EXPECT_EQ(w->ContentRegionRect.GetHeight(), 200);
    // Hiding the scrollbar does not by itself keep a window from having more content than room.
    // The content size and the scroll range are checked to show that nothing overflows.
    EXPECT_LE(w->ContentSize.x, 450);
    EXPECT_LE(w->ContentSize.y, 200);
    EXPECT_EQ(w->ScrollMax.x, 0);
    EXPECT_EQ(w->ScrollMax.y, 0);
}

TEST_F(Ui, TypedCharacterOutsideTheAtlasGetsItsGlyphAfterTheNextFrame) {
    const char32_t rare = U'龘';
    // The test means something only while this character has no glyph yet. FindGlyphNoFallback
    // returns null then, where the plain lookup would give the replacement glyph. The code point
    // fits in 16 bits, so the cast keeps it whole.
    ASSERT_FALSE(h.app().fonts.body()->FindGlyphNoFallback(static_cast<ImWchar>(rare)))
        << "pick a character the start-up atlas lacks";
    open_settings();
    h.click("##stream_path", settings);
    h.type("龘");
    EXPECT_EQ(h.app().edit_config.stream_path, "screen龘");
    // The character enters the edit copy during the update of the frame before. The atlas is built
    // at the start of a frame, ahead of the update, so the glyph is there from this one on.
    h.frame();
    EXPECT_TRUE(h.app().fonts.body()->FindGlyphNoFallback(static_cast<ImWchar>(rare)));
    EXPECT_TRUE(h.shows(settings, "screen龘")) << h.screen(settings);
}

// Thread CPU time of update alone, median of 1000 frames, panel alone and with
// the settings window open. The benchmark (bench/run.sh) reports the figure.
TEST_F(Ui, UpdateCostsWellUnderAMillisecond) {
    if (test_support::sanitized_build)
        GTEST_SKIP() << "a bound on code speed: instrumented code runs several times slower";
    auto median_us = [&] {
        h.mouse_to(ImVec2(200, 150));
        // These frames are not measured; they let the pointer's move and the first use of the
        // current layout settle.
        for (int i = 0; i < 50; ++i) h.frame();
        std::vector<std::int64_t> ns;
        for (int i = 0; i < 1000; ++i) {
            h.frame();
            ns.push_back(h.last_update_ns());
        }
        // Puts the value of rank 500 in its place without sorting the rest. A median is used so
        // that a few frames slowed by the machine do not move the figure; dividing by 1000 turns
        // nanoseconds into microseconds.
        std::nth_element(ns.begin(), ns.begin() + 500, ns.end());
        return static_cast<double>(ns[500]) / 1000.0;
    };
    double panel_only = median_us();
    open_settings();
    double with_settings = median_us();
    std::printf("update median: %.1f us (panel), %.1f us (settings open)\n", panel_only,
                with_settings);
    // Recorded as properties so that the figures also reach the test's XML report.
    RecordProperty("update_median_us_panel", std::to_string(panel_only));
    RecordProperty("update_median_us_settings", std::to_string(with_settings));
    EXPECT_LT(panel_only, 1000);
    EXPECT_LT(with_settings, 1000);
}

}  // namespace

// On a display scaled by 2 every size in points doubles together, so the window
// keeps its layout instead of drawing a 520 x 420 corner of a larger window.
TEST(UiScaled, SizesAreLogicalPoints) {
    UiHarness h(Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen"}, 2.0f);
    h.retire_monitors();
    h.frame();
    EXPECT_EQ(h.app().fonts.body()->FontSize, 2 * 16.0f);
    const SeenItem& button = h.require_item(text::start_button, panel);
    // Twice the figures at scale 1: height 50 becomes 100, and the edges 8 and 512 become 16 and
    // 1024.
    EXPECT_EQ(button.rect.GetHeight(), 100);
    EXPECT_EQ(button.rect.Min.x, 2 * panel_left);
    EXPECT_EQ(button.rect.Max.x, 2 * panel_right);
    // The panel does not scroll, so the button must end within the 840 pixels of the doubled
    // window height.
    EXPECT_LE(button.rect.Max.y, 2 * 420.0f);

    h.click(text::settings_button, panel);
    h.mouse_away();
    ImGuiWindow* w = h.window(settings);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->ContentRegionRect.GetWidth(), 900);
    EXPECT_EQ(w->ContentRegionRect.GetHeight(), 400);
    EXPECT_EQ(w->WindowPadding.x, 20);
    EXPECT_EQ(h.require_item("##stream_path", settings).rect.GetWidth(), 560);
}

// Moved to a display of another scale: the runner rescales the theme and the
// window, the panel's own sizes and fonts follow.
TEST(UiScaled, FollowsAScaleChange) {
    UiHarness h(Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen"});
    h.retire_monitors();
    // A frame at scale 1 comes first, so that sizes and fonts of the old scale exist when the
    // change arrives.
    h.frame();
    // The theme is rescaled first, and what apply_style returns is handed to the app for the
    // panel's own sizes and fonts.
    h.app().set_scale(gui::apply_style(2.0f));
    // No real window reports its size here, so the test sets it: 520 x 420 doubled.
    ImGui::GetIO().DisplaySize = ImVec2(1040, 840);
    h.frame();
    EXPECT_EQ(h.app().fonts.body()->FontSize, 2 * 16.0f);
    const SeenItem& button = h.require_item(text::start_button, panel);
    EXPECT_EQ(button.rect.GetHeight(), 100);
    EXPECT_EQ(button.rect.Max.x, 2 * panel_right);
    EXPECT_TRUE(h.shows(panel, text::heading));
}

// A window dragged from a 150 % panel to a 100 % projector, then on to a 200 %
// screen: at each, theme and layout are those of a program started there, not
// sizes scaled again on top of the last ones.
TEST(UiScaled, ScaleChangesDoNotCompound) {
    const Config config{"127.0.0.1", "/nonexistent/ffmpeg", "screen"};
    struct Shown {
        ImGuiStyle style;
        std::vector<SeenItem> items;
    };
    // Two frames, because ImGui lays out some things from sizes measured in the frame before.
    // Style and items are returned as copies, since they must outlive the harness they came from.
    auto settled = [](UiHarness& h) {
        h.frame();
        h.frame();
        return Shown{ImGui::GetStyle(), h.items()};
    };
    const std::vector<float> scales{1.5f, 1.0f, 2.0f};
    std::vector<Shown> fresh;
    for (float scale : scales) {
        // One harness per scale, destroyed before the next is made: ImGui's current context is
        // global, and the calls in this test read from it.
        UiHarness h(config, scale);
        h.retire_monitors();
        fresh.push_back(settled(h));
    }

    // Member pointers with their names let one loop compare all the listed sizes and still say
    // which one differs.
    const std::pair<const char*, ImVec2 ImGuiStyle::*> pairs[] = {
        {"WindowPadding", &ImGuiStyle::WindowPadding},
        {"WindowMinSize", &ImGuiStyle::WindowMinSize},
        {"FramePadding", &ImGuiStyle::FramePadding},
        {"ItemSpacing", &ImGuiStyle::ItemSpacing},
        {"ItemInnerSpacing", &ImGuiStyle::ItemInnerSpacing},
        {"CellPadding", &ImGuiStyle::CellPadding},
        {"TouchExtraPadding", &ImGuiStyle::TouchExtraPadding},
        {"DisplayWindowPadding", &ImGuiStyle::DisplayWindowPadding},
        {"DisplaySafeAreaPadding", &ImGuiStyle::DisplaySafeAreaPadding},
    };
    const std::pair<const char*, float ImGuiStyle::*> sizes[] = {
        {"WindowRounding", &ImGuiStyle::WindowRounding},
        {"ChildRounding", &ImGuiStyle::ChildRounding},
        {"PopupRounding", &ImGuiStyle::PopupRounding},
        {"FrameRounding", &ImGuiStyle::FrameRounding},
        {"IndentSpacing", &ImGuiStyle::IndentSpacing},
        {"ColumnsMinSpacing", &ImGuiStyle::ColumnsMinSpacing},
        {"ScrollbarSize", &ImGuiStyle::ScrollbarSize},
        {"ScrollbarRounding", &ImGuiStyle::ScrollbarRounding},
        {"GrabMinSize", &ImGuiStyle::GrabMinSize},
        {"GrabRounding", &ImGuiStyle::GrabRounding},
        {"LogSliderDeadzone", &ImGuiStyle::LogSliderDeadzone},
        {"TabRounding", &ImGuiStyle::TabRounding},
        {"MouseCursorScale", &ImGuiStyle::MouseCursorScale},
    };

    UiHarness moved(config, scales[0]);
    moved.retire_monitors();
    for (std::size_t i = 0; i < scales.size(); ++i) {
        const float scale = scales[i];
        SCOPED_TRACE(scale);
        // The first round changes nothing: both programs were started at 1.5, which shows that two
        // equal starts compare equal before any change is tested.
        if (i > 0) {
            // ImGui's own scaling of a style rounds down, so scaling an already scaled one drifts.
            // A size of 5 becomes 7 at 1.5, and 7 divided by 1.5 becomes 4 instead of 5. The exact
            // comparisons below would catch that.
            moved.app().set_scale(gui::apply_style(scale));
            ImGui::GetIO().DisplaySize = ImVec2(520 * scale, 420 * scale);
        }
        Shown now = settled(moved);
        for (const auto& [name, member] : pairs) {
            EXPECT_EQ((now.style.*member).x, (fresh[i].style.*member).x) << name;
            EXPECT_EQ((now.style.*member).y, (fresh[i].style.*member).y) << name;
        }
        for (const auto& [name, member] : sizes)
            EXPECT_EQ(now.style.*member, fresh[i].style.*member) << name;
        // Colours do not depend on the scale, so the whole table must match byte for byte.
        EXPECT_EQ(0, std::memcmp(now.style.Colors, fresh[i].style.Colors, sizeof now.style.Colors));
        // Must hold before the loop, which walks both lists with one index. Items are kept in the
        // order they were reported, so equal positions mean the same widget.
        ASSERT_EQ(now.items.size(), fresh[i].items.size()) << moved.screen(panel);
        for (std::size_t k = 0; k < now.items.size(); ++k) {
            const SeenItem& a = now.items[k];
            const SeenItem& b = fresh[i].items[k];
            EXPECT_EQ(a.label, b.label);
            EXPECT_EQ(a.window, b.window);
            EXPECT_EQ(a.rect.Min.x, b.rect.Min.x) << a.label;
            EXPECT_EQ(a.rect.Min.y, b.rect.Min.y) << a.label;
            EXPECT_EQ(a.rect.Max.x, b.rect.Max.x) << a.label;
            EXPECT_EQ(a.rect.Max.y, b.rect.Max.y) << a.label;
        }
    }
}

// The settings window opens wholly inside the main window, on an opaque
// background that hides the panel behind it, at either scale.
TEST(UiScaled, SettingsWindowOpensInsideTheWindowAndOpaque) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        UiHarness h(Config{"127.0.0.1", "/nonexistent/ffmpeg", "screen"}, scale);
        h.retire_monitors();
        h.frame();
        h.click(text::settings_button, panel);
        h.mouse_away();
        ImGuiWindow* w = h.window(settings);
        ASSERT_TRUE(w);
        EXPECT_GE(w->Pos.x, 0);
        EXPECT_GE(w->Pos.y, 0);
        // The main window is 520 x 420 points, so the limits are 520 and 420 pixels at scale 1 and
        // 1040 and 840 at scale 2.
        EXPECT_LE(w->Pos.x + w->Size.x, 520 * scale);
        EXPECT_LE(w->Pos.y + w->Size.y, 420 * scale);
        // Both buttons of the panel stay in reach.
        EXPECT_GE(w->Pos.y, h.require_item(text::settings_button, panel).rect.Max.y);
        // The window has to fit between the settings button above and the stream button below.
        // Tests that press either of them while it is open depend on this.
        EXPECT_LE(w->Pos.y + w->Size.y, h.require_item(text::start_button, panel).rect.Min.y);
        // The background is the first shape the window draws.
        ASSERT_FALSE(w->DrawList->VtxBuffer.empty());
        // ImGui packs a colour into 32 bits. The shift brings its alpha byte down, and 255 there
        // means that nothing behind shows through.
        EXPECT_EQ((w->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT) & 0xFF, 255u);
    }
}
