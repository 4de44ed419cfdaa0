// The standard streams on Windows: the C runtime's _read and _write, in its text mode.
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "ctrl_z_input.h"
#include "platform.h"

namespace ratecalc {

namespace {

// _read and _write take an unsigned int count.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

// Windows error codes for a pipe whose reader has gone; the C runtime files them under
// EINVAL or leaves them unmapped, and "Broken pipe" is what the user needs to read.
constexpr unsigned long kErrorBrokenPipe = 109;
constexpr unsigned long kErrorNoData = 232;
constexpr unsigned long kErrorPipeNotConnected = 233;

// Descriptor 0 as the C runtime reads it.
class RuntimeInput final : public Input {
  public:
    std::ptrdiff_t read(char* data, std::size_t size) override {
        const int n = ::_read(0, data, static_cast<unsigned>(std::min(size, kMostPerCall)));
        return n < 0 ? -errno : n;
    }
};

}  // namespace

std::ptrdiff_t StandardInput::read(char* data, std::size_t size) {
    // Text mode stops at Ctrl-Z in a file or pipe but hands it through from a console, and
    // would read on after it: the input ends there for good, wherever it comes from.
    static RuntimeInput runtime;
    static CtrlZInput input(runtime);
    return input.read(data, size);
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
