// A Win32 handle closed when its owner goes.
#pragma once

#include <windows.h>

namespace platform::win32 {

struct Handle {
    HANDLE h;

    explicit Handle(HANDLE handle = nullptr) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const { return h; }
    // Creation functions report failure either way, as null or as INVALID_HANDLE_VALUE.
    bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE out = h;
        h = nullptr;
        return out;
    }
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(h);
        h = handle;
    }
};

}  // namespace platform::win32
