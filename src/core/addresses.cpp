/*
 * Builds the URLs by plain concatenation: an empty stream_path leaves them ending in "/" and
 * "src=".
 */
#include "core/addresses.h"

std::string push_address(const Config& config) {
    return "rtsp://" + config.server_ip + ":" + std::to_string(rtsp_port) + "/" +
           config.stream_path;
}

std::string viewer_address(const Config& config) {
    return "http://" + config.server_ip + ":" + std::to_string(viewer_port) +
           "/webrtc.html?src=" + config.stream_path;
}
