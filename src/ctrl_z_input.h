// Input that ends for good at its first Ctrl-Z, as a Windows console's input does.
#pragma once

#include <cstddef>

#include "console_io.h"

namespace ratecalc {

// Passes `raw`'s bytes through up to the first Ctrl-Z (0x1A), which is not passed on. From
// there on read() returns 0 without touching `raw` again, so nothing typed after the Ctrl-Z
// is ever read. Errors from `raw` come back unchanged.
class CtrlZInput final : public Input {
  public:
    explicit CtrlZInput(Input& raw) : raw_(raw) {}
    std::ptrdiff_t read(char* data, std::size_t size) override;

  private:
    Input& raw_;
    bool ended_ = false;
};

}  // namespace ratecalc
