// The standard streams as the program's Input and Output: the only code that touches the OS.
#pragma once

#include <cstddef>

#include "console_io.h"

namespace ratecalc {

// Standard input, read as the platform's C runtime opens it (on Windows in text mode: CR LF
// arrives as LF, and a Ctrl-Z ends the input; nothing after it is ever read). read() returns
// the count read, 0 at end of input, or -errno (a portable errno value); it waits for input, never
// spins or fails on a descriptor left non-blocking.
class StandardInput final : public Input {
  public:
    std::ptrdiff_t read(char* data, std::size_t size) override;
};

// Standard output, written as the C runtime opens it (on Windows in text mode: every LF goes
// out as CR LF). write() writes every byte, or returns the errno that stopped it
// (EPIPE when the reader has gone).
class StandardOutput final : public Output {
  public:
    int write(const char* data, std::size_t size) override;
};

}  // namespace ratecalc
