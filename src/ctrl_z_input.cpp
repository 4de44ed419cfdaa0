// Input that ends for good at its first Ctrl-Z, as a Windows console's input does.
#include "ctrl_z_input.h"

#include <cstring>

namespace ratecalc {

std::ptrdiff_t CtrlZInput::read(char* data, std::size_t size) {
    if (ended_) {
        return 0;
    }
    const std::ptrdiff_t n = raw_.read(data, size);
    if (n <= 0) {
        return n;
    }
    // A console hands the Ctrl-Z through with the rest of its line; the line end and whatever
    // was typed ahead after it belong to no one.
    const void* ctrl_z = std::memchr(data, '\x1a', static_cast<std::size_t>(n));
    if (ctrl_z == nullptr) {
        return n;
    }
    ended_ = true;
    return static_cast<const char*>(ctrl_z) - data;
}

}  // namespace ratecalc
