// The standard streams in WebAssembly (WASI preview 1): fd_read and fd_write on 0 and 1.
#include <wasi/api.h>

#include <cerrno>
#include <cstdint>

#include "platform.h"

namespace ratecalc {

// wasi-libc's errno values are WASI's, so an error code comes back as it is.
std::ptrdiff_t StandardInput::read(char* data, std::size_t size) {
    for (;;) {
        const __wasi_iovec_t piece{reinterpret_cast<std::uint8_t*>(data), size};
        __wasi_size_t n = 0;
        const __wasi_errno_t error = __wasi_fd_read(0, &piece, 1, &n);
        if (error == 0) {
            return static_cast<std::ptrdiff_t>(n);
        }
        if (error != __WASI_ERRNO_INTR) {
            return -static_cast<std::ptrdiff_t>(error);
        }
    }
}

int StandardOutput::write(const char* data, std::size_t size) {
    while (size > 0) {
        const __wasi_ciovec_t piece{reinterpret_cast<const std::uint8_t*>(data), size};
        __wasi_size_t n = 0;
        const __wasi_errno_t error = __wasi_fd_write(1, &piece, 1, &n);
        if (error == 0 && n == 0) {
            return EIO;
        }
        if (error == 0) {
            data += n;
            size -= n;
        } else if (error != __WASI_ERRNO_INTR) {
            return error;
        }
    }
    return 0;
}

}  // namespace ratecalc
