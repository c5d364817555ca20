// The default font set compiled into the program (see cmake/fonts.cmake).
#pragma once

#include <cstddef>

namespace default_fonts {

struct Blob {
    const unsigned char* data;
    std::size_t size;
};

Blob latin();   // Latin text and the status symbols
Blob emoji();   // the start button's clapperboard
Blob cjk_ui();  // the Chinese characters of the interface's own texts

}  // namespace default_fonts
