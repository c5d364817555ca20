// Every text the interface shows of its own. The build also cuts the embedded
// fallback CJK font from this file, so a label added here always has its glyphs.
#pragma once

#include <array>
#include <string_view>

namespace text {

// The constants view string literals, so they stay valid for the whole run and nothing owns them;
// stream_control.cpp copies a prefix into a std::string before appending to it.
inline constexpr std::string_view app_name = "Tessaline";
inline constexpr std::string_view run_error_prefix = "应用程序错误: ";

inline constexpr std::string_view settings_button = "⚙ 设置";
// The heading font is baked from these characters alone, so other text drawn with it can lack
// glyphs.
inline constexpr std::string_view heading = "Stellivox - 主播端";
inline constexpr std::string_view status_group = "本地配置";
inline constexpr std::string_view dot = "●";
inline constexpr std::string_view ffmpeg_ok = "FFmpeg: ✓ 已安装";
inline constexpr std::string_view ffmpeg_missing = "FFmpeg: ✗ 未找到";
// The server and port lines come from two separate connection attempts to the same port, so they
// can disagree within one report.
inline constexpr std::string_view server_ok = "服务器连接: ✓ 可连接";
inline constexpr std::string_view server_failed = "服务器连接: ✗ 连接失败";
inline constexpr std::string_view port_ok = "RTSP端口: ✓ 端口开放";
inline constexpr std::string_view port_closed = "RTSP端口: ✗ 端口关闭";
inline constexpr std::string_view stream_group = "流信息";
inline constexpr std::string_view server_ip_caption = "服务器IP:";
inline constexpr std::string_view push_address_caption = "推流地址:";
inline constexpr std::string_view viewer_address_caption = "访问地址:";
// 🎬 is U+1F3AC, beyond 16 bits: it needs the 32-bit ImWchar that the cast in add_font_stack also
// relies on.
inline constexpr std::string_view start_button = "🎬 开始全屏投屏";
inline constexpr std::string_view stop_button = "🎬 停止投屏";

inline constexpr std::string_view settings_title = "设置";
inline constexpr std::string_view ffmpeg_path_caption = "FFmpeg路径:";
inline constexpr std::string_view stream_path_caption = "推流路径:";
inline constexpr std::string_view publish_user_caption = "推流用户名:";
inline constexpr std::string_view publish_password_caption = "推流密码:";
inline constexpr std::string_view push_sound_checkbox = "推送电脑声音";
inline constexpr std::string_view publish_password_saved = "已保存（留空则不变）";
inline constexpr std::string_view ok_button = "确定";
inline constexpr std::string_view cancel_button = "取消";

inline constexpr std::string_view log_waiting = "日志: 等待启动...";
inline constexpr std::string_view log_started = "日志: FFmpeg推流已启动，正在向服务器推送...";
inline constexpr std::string_view log_start_failed = "日志: 错误 - 启动FFmpeg失败: ";
inline constexpr std::string_view log_stopped = "日志: 推流已停止";
inline constexpr std::string_view log_not_installed = "日志: 错误 - FFmpeg未安装，请检查配置！";
inline constexpr std::string_view log_config_updated = "日志: 配置已更新";
inline constexpr std::string_view log_config_save_failed = "日志: 错误 - 配置保存失败: ";
inline constexpr std::string_view log_stream_exited = "日志: 错误 - FFmpeg推流已退出，退出码: ";
inline constexpr std::string_view log_desktop_changed = "日志: 桌面已变化，推流已重新启动";
// A push the room had, cut and being restored: why, then which try comes next.
inline constexpr std::string_view log_cut_exited = "日志: 画面中断 - FFmpeg已退出，退出码: ";
inline constexpr std::string_view log_cut_stalled = "日志: 画面中断 - 10秒没有新画面";
inline constexpr std::string_view log_cut_link = "日志: 画面中断 - 网络连接中断";
inline constexpr std::string_view log_restoring_try = "，正在恢复推流，第 ";
inline constexpr std::string_view log_try_suffix = " 次尝试...";
inline constexpr std::string_view log_restored = "日志: 推流已恢复，正在向服务器推送...";
// The monitor's word on the server while a push runs.
inline constexpr std::string_view log_server_lost =
    "日志: 警告 - 服务器无法连接，会场现在收不到画面";
inline constexpr std::string_view log_server_back = "日志: 服务器已恢复连接";
// Another presenter's click took the room: this push is over, start takes it back.
inline constexpr std::string_view log_handed_over =
    "日志: 会场画面已被新的主播接管，再开始全屏投屏可重新接管";
// A push that failed, or a cut one whose try failed: the cause first, so the end
// the window cuts off is the least needed, then what FFmpeg's exit code was.
inline constexpr std::string_view log_failed = "日志: 错误 - ";
inline constexpr std::string_view log_exit_code = "（退出码: ";
inline constexpr std::string_view log_exit_code_end = "）";
inline constexpr std::string_view log_cut = "日志: 画面中断 - ";
// Added to the picture's line while the push's sound is missing: the picture goes
// on alone, and the line still says first what the picture does.
inline constexpr std::string_view log_sound_missing = "；警告 - 会场听不到电脑声音（";
inline constexpr std::string_view log_sound_missing_end = "），画面照常推送";
inline constexpr std::string_view sound_no_reason = "无法采集声音";
// Why, before the system's own words: the capture would not open, or went away.
inline constexpr std::string_view sound_cannot_open = "打不开电脑的声音输出：";
inline constexpr std::string_view sound_device_lost = "电脑的声音输出已断开：";

// The causes the window names, each with what to check.
inline constexpr std::string_view cause_refused =
    "服务器拒绝连接，请检查服务器IP，以及服务器的RTSP服务（端口8554）是否已启动";
inline constexpr std::string_view cause_unreachable = "网络不通，请检查服务器IP和本机网络";
inline constexpr std::string_view cause_timed_out = "连接服务器超时，请检查服务器IP、网络和防火墙";
inline constexpr std::string_view cause_no_such_host = "找不到服务器，请检查服务器IP";
inline constexpr std::string_view cause_status_400 =
    "服务器拒绝推流（RTSP 400 请求无效），请检查推流路径，不要含空格或特殊字符";
// 401: the server wants a user name and password; with them given, they are wrong.
inline constexpr std::string_view cause_status_401 =
    "服务器要求推流用户名和密码（RTSP 401 未授权），请在设置中填写推流用户名和推流密码";
inline constexpr std::string_view cause_status_401_wrong =
    "推流用户名或密码错误（RTSP 401 未授权），请在设置中重新填写，或向管理员确认";
inline constexpr std::string_view cause_status_403 =
    "服务器禁止推流（RTSP 403），推流路径可能已被占用或无权推流，请换推流路径或联系管理员";
inline constexpr std::string_view cause_status_404 =
    "服务器没有这个推流路径（RTSP 404），请检查推流路径";
inline constexpr std::string_view cause_status_453 =
    "服务器带宽不足（RTSP 453），请稍后再试或联系管理员";
inline constexpr std::string_view cause_status_461 =
    "服务器不接受经TCP推流（RTSP 461），请让管理员开启服务器的RTSP over TCP";
inline constexpr std::string_view cause_status_other = "服务器拒绝推流（RTSP ";
inline constexpr std::string_view cause_status_other_check = "），请检查推流路径和服务器设置";
inline constexpr std::string_view cause_connection_lost =
    "与服务器的连接已断开，请检查服务器和网络";
inline constexpr std::string_view cause_no_grabber = "FFmpeg缺少屏幕采集（";
inline constexpr std::string_view cause_no_encoder = "FFmpeg缺少H.264编码器（";
inline constexpr std::string_view cause_missing_check = "），请换用完整的FFmpeg";
inline constexpr std::string_view cause_no_desktop =
    "无法采集桌面（锁屏、UAC提示或显示器已断开），请回到桌面后重试";
inline constexpr std::string_view cause_not_ffmpeg =
    "FFmpeg路径所指的程序不是FFmpeg，请检查FFmpeg路径";
inline constexpr std::string_view cause_other = "FFmpeg报错: ";
// A refusal while someone else publishes on the path, and while the server still
// holds this PC's own connection from before a cut.
inline constexpr std::string_view cause_room_busy =
    "会场已有主播正在推流（服务器不接受新的推流，RTSP ";
inline constexpr std::string_view cause_room_busy_check =
    "），请正在推流的主播停止投屏，或请管理员设置服务器接受新主播接管";
inline constexpr std::string_view cause_room_held = "服务器未放开本机断开的推流连接（RTSP ";
inline constexpr std::string_view cause_room_held_check = "），服务器放开后可推流";

struct StatusText {
    int status;
    std::string_view text;
};
inline constexpr StatusText cause_statuses[] = {
    {400, cause_status_400}, {401, cause_status_401}, {403, cause_status_403},
    {404, cause_status_404}, {453, cause_status_453}, {461, cause_status_461},
};

// Digits and the characters of addresses, for texts built at run time.
inline constexpr std::string_view runtime_chars =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ :/.?=-_[]%()\\"
    ",;'\"!#$&*+<>@^`{|}~";

inline constexpr std::array all = {
    app_name,
    run_error_prefix,
    settings_button,
    heading,
    status_group,
    dot,
    ffmpeg_ok,
    ffmpeg_missing,
    server_ok,
    server_failed,
    port_ok,
    port_closed,
    stream_group,
    server_ip_caption,
    push_address_caption,
    viewer_address_caption,
    start_button,
    stop_button,
    settings_title,
    ffmpeg_path_caption,
    stream_path_caption,
    publish_user_caption,
    publish_password_caption,
    push_sound_checkbox,
    publish_password_saved,
    ok_button,
    cancel_button,
    log_waiting,
    log_started,
    log_start_failed,
    log_stopped,
    log_not_installed,
    log_config_updated,
    log_config_save_failed,
    log_stream_exited,
    log_desktop_changed,
    log_cut_exited,
    log_cut_stalled,
    log_cut_link,
    log_restoring_try,
    log_try_suffix,
    log_restored,
    log_server_lost,
    log_server_back,
    log_handed_over,
    log_failed,
    log_exit_code,
    log_exit_code_end,
    log_cut,
    cause_refused,
    cause_unreachable,
    cause_timed_out,
    cause_no_such_host,
    cause_status_400,
    cause_status_401,
    cause_status_401_wrong,
    cause_status_403,
    cause_status_404,
    cause_status_453,
    cause_status_461,
    cause_status_other,
    cause_status_other_check,
    cause_connection_lost,
    cause_no_grabber,
    cause_no_encoder,
    cause_missing_check,
    cause_no_desktop,
    cause_not_ffmpeg,
    cause_other,
    cause_room_busy,
    cause_room_busy_check,
    cause_room_held,
    cause_room_held_check,
    log_sound_missing,
    log_sound_missing_end,
    sound_no_reason,
    sound_cannot_open,
    sound_device_lost,
    runtime_chars,
};

}  // namespace text
