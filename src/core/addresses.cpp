#include "core/addresses.h"

#include "core/credentials.h"

std::string push_address(const Config& config) {
    return "rtsp://" + config.server_ip + ":" + std::to_string(rtsp_port) + "/" +
           config.stream_path;
}

std::string viewer_address(const Config& config) {
    return "http://" + config.server_ip + ":" + std::to_string(viewer_port) +
           "/webrtc.html?src=" + config.stream_path;
}

std::string push_target(const Config& config) {
    std::string address = push_address(config);
    address.insert(std::string_view("rtsp://").size(),
                   userinfo(config.publish_user, config.publish_password));
    return address;
}
