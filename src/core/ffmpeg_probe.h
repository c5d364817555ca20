// What the configured FFmpeg understands, asked of it once per file on a worker:
// which option passes every grabbed frame on as it is, instead of duplicating
// frames up to a constant rate a slow PC cannot encode.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "platform/platform.h"

// The arguments that ask for pass-through frames; empty for none.
std::vector<std::string> frame_option_arguments(FrameOption option);

// Runs a program to its end: its exit status, or nothing if it could not be
// started or did not end in time.
using ProgramRunner =
    std::function<std::optional<int>(const std::string&, const std::vector<std::string>&)>;

// Asks `ffmpeg` which option it knows: `-OPTION passthrough -version` exits 0 when
// FFmpeg knows OPTION and 1 when it does not. Any other end says nothing: none.
FrameOption ask_frame_option(const std::string& ffmpeg, const ProgramRunner& run);

// `program` run with output to the null device, ended if it is still running
// after `timeout`.
std::optional<int> run_program(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout);

// How the worker runs a program and reads a file's version; tests put in their own.
struct FrameOptionHooks {
    ProgramRunner run = [](const std::string& program, const std::vector<std::string>& args) {
        return run_program(program, args, std::chrono::seconds(15));
    };
    std::function<std::optional<platform::FileVersion>(const std::string&)> version =
        platform::file_version;
};

// The window's side: paths are asked about from the GUI thread and never block it;
// a worker thread answers on the channel (Message::FrameOptionFound) and asks each
// path again only when its file has changed, and never when there is no file.
class FrameOptions {
  public:
    FrameOptions() = default;
    FrameOptions(FrameOptions&&) = default;
    FrameOptions& operator=(FrameOptions&&) = default;
    ~FrameOptions();

    // Starts the worker; until then `ask` does nothing.
    void start(Sender tx, FrameOptionHooks hooks = {});
    // Queues a question about `path`; returns at once.
    void ask(const std::string& path);
    // Takes in the worker's answer.
    void take(const Message::FrameOptionFound& found);
    // The latest answer for `path`, if there is one yet.
    std::optional<FrameOption> known(const std::string& path) const;

    struct Worker;

  private:
    std::uint32_t path_id(const std::string& path);

    std::vector<std::string> paths_;  // a path's number is its index
    std::vector<std::optional<FrameOption>> answers_;
    std::shared_ptr<Worker> worker_;
};
