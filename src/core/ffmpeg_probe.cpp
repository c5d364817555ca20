#include "core/ffmpeg_probe.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

const char* option_name(FrameOption option) {
    switch (option) {
        case FrameOption::fps_mode:
            return "-fps_mode";
        case FrameOption::vsync:
            return "-vsync";
        case FrameOption::none:
            break;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> frame_option_arguments(FrameOption option) {
    const char* name = option_name(option);
    if (!name) return {};
    return {name, "passthrough"};
}

FrameOption ask_frame_option(const std::string& ffmpeg, const ProgramRunner& run) {
    // The newer name first: an FFmpeg that knows both takes it without a warning.
    for (FrameOption option : {FrameOption::fps_mode, FrameOption::vsync}) {
        std::vector<std::string> args = frame_option_arguments(option);
        args.emplace_back("-version");
        std::optional<int> status = run(ffmpeg, args);
        if (status == 0) return option;
        // 1 is FFmpeg's "Unrecognized option"; anything else is no FFmpeg answer.
        if (status != 1) return FrameOption::none;
    }
    return FrameOption::none;
}

std::optional<int> run_program(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeout) {
    platform::SpawnResult started = platform::spawn(program, args);
    if (!started.child) return std::nullopt;
    std::shared_ptr<platform::Child> child = std::move(started.child);
    struct Ended {
        std::mutex mutex;
        std::condition_variable cv;
        bool ended = false;
        bool ended_by_us = false;
    };
    auto ended = std::make_shared<Ended>();
    // A file that is no FFmpeg may never end; the timer ends it.
    std::thread([child, ended, timeout] {
        std::unique_lock lock(ended->mutex);
        if (ended->cv.wait_for(lock, timeout, [&] { return ended->ended; })) return;
        ended->ended_by_us = true;
        lock.unlock();
        child->terminate(std::chrono::seconds(5));
    }).detach();
    int status = child->wait();
    std::lock_guard lock(ended->mutex);
    ended->ended = true;
    ended->cv.notify_all();
    if (ended->ended_by_us) return std::nullopt;
    return status;
}

// What the GUI thread and the worker share: the questions, and the end.
struct FrameOptions::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::uint32_t, std::string>> questions;
    bool stopped = false;

    static void run(std::shared_ptr<Worker> self, Sender tx, FrameOptionHooks hooks) {
        // Per path the version of the file asked last: each version is asked once.
        std::map<std::string, platform::FileVersion> asked;
        for (;;) {
            std::pair<std::uint32_t, std::string> question;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->stopped || !self->questions.empty(); });
                if (self->stopped) return;
                question = std::move(self->questions.front());
                self->questions.pop_front();
            }
            const auto& [id, path] = question;
            std::optional<platform::FileVersion> version = hooks.version(path);
            if (!version) continue;
            auto it = asked.find(path);
            if (it != asked.end() && it->second == *version) continue;
            FrameOption option = ask_frame_option(path, hooks.run);
            asked[path] = *version;
            tx.send(Message{Message::FrameOptionFound{id, option}});
        }
    }
};

FrameOptions::~FrameOptions() {
    if (!worker_) return;
    std::lock_guard lock(worker_->mutex);
    worker_->stopped = true;
    worker_->wake.notify_all();
}

void FrameOptions::start(Sender tx, FrameOptionHooks hooks) {
    worker_ = std::make_shared<Worker>();
    // Detached: a question in progress may wait for a slow file, and the window
    // must not wait for it to close.
    std::thread(Worker::run, worker_, std::move(tx), std::move(hooks)).detach();
}

void FrameOptions::ask(const std::string& path) {
    if (!worker_) return;
    std::uint32_t id = path_id(path);
    std::lock_guard lock(worker_->mutex);
    // One question per path waiting is enough: the worker reads the file when it gets to it.
    auto& questions = worker_->questions;
    if (std::any_of(questions.begin(), questions.end(),
                    [&](const auto& question) { return question.first == id; }))
        return;
    questions.emplace_back(id, path);
    worker_->wake.notify_one();
}

void FrameOptions::take(const Message::FrameOptionFound& found) {
    if (found.path < answers_.size()) answers_[found.path] = found.option;
}

std::optional<FrameOption> FrameOptions::known(const std::string& path) const {
    auto it = std::find(paths_.begin(), paths_.end(), path);
    if (it == paths_.end()) return std::nullopt;
    return answers_[static_cast<std::size_t>(it - paths_.begin())];
}

std::uint32_t FrameOptions::path_id(const std::string& path) {
    auto it = std::find(paths_.begin(), paths_.end(), path);
    if (it != paths_.end()) return static_cast<std::uint32_t>(it - paths_.begin());
    paths_.push_back(path);
    answers_.emplace_back();
    return static_cast<std::uint32_t>(paths_.size() - 1);
}
