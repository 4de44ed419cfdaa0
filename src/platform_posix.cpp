// The standard streams on POSIX systems: read(2) and write(2) on descriptors 0 and 1.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace ratecalc {

namespace {

void wait_for(int fd, short events) {
    pollfd request{fd, events, 0};
    ::poll(&request, 1, -1);
}

}  // namespace

std::ptrdiff_t StandardInput::read(char* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, data, size);
        if (n >= 0) {
            return n;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Input left non-blocking by whoever started us; wait rather than spin or fail.
            wait_for(STDIN_FILENO, POLLIN);
        } else if (errno != EINTR) {
            return -errno;
        }
    }
}

int StandardOutput::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for(STDOUT_FILENO, POLLOUT);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace ratecalc
