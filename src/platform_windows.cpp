// The standard streams on Windows: the C runtime's _read and _write, in its text mode.
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace ratecalc {

namespace {

// _read and _write take an unsigned int count.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

constexpr char kCtrlZ = '\x1A';

// Windows error codes for a pipe whose reader has gone; the C runtime files them under
// EINVAL or leaves them unmapped, and "Broken pipe" is what the user needs to read.
constexpr unsigned long kErrorBrokenPipe = 109;
constexpr unsigned long kErrorNoData = 232;
constexpr unsigned long kErrorPipeNotConnected = 233;

// Set once a Ctrl-Z has been read: standard input has ended for the whole process.
bool ctrl_z_read = false;

}  // namespace

std::ptrdiff_t StandardInput::read(char* data, std::size_t size) {
    if (ctrl_z_read) {
        return 0;
    }
    const int n = ::_read(0, data, static_cast<unsigned>(std::min(size, kMostPerCall)));
    if (n < 0) {
        return -errno;
    }
    // Text mode stops at Ctrl-Z in a file or pipe but hands it through from a console, and
    // would read on after it: the input ends there, wherever it comes from.
    const void* ctrl_z = std::memchr(data, kCtrlZ, static_cast<std::size_t>(n));
    if (ctrl_z != nullptr) {
        ctrl_z_read = true;
        return static_cast<const char*>(ctrl_z) - data;
    }
    return n;
}

int StandardOutput::write(const char* data, std::size_t size) {
    while (size > 0) {
        // In text mode the count returned is of our bytes, not of the CRs added before LFs.
        const int n = ::_write(1, data, static_cast<unsigned>(std::min(size, kMostPerCall)));
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO;
        } else if (_doserrno == kErrorBrokenPipe || _doserrno == kErrorNoData ||
                   _doserrno == kErrorPipeNotConnected) {
            return EPIPE;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace ratecalc
