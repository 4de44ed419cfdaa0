// The console dialogue: banner, passes of legend, part prompt, calculation and continuation.
#pragma once

#include "console_io.h"

namespace ratecalc {

enum class Outcome : std::uint8_t {
    finished,     // the continuation answer did not begin with Y or y
    input_ended,  // input ended at a read; a line end was written after the open prompt
    failed,       // a read or a write failed; see Reader::error and Writer::error
};

// Runs the whole dialogue: the banner once, then passes while the answer begins with Y or y.
// An unreadable number is discarded, a one-line notice is written and its prompt repeated.
// Everything written is flushed before it returns.
Outcome run_dialogue(Reader& reader, Writer& writer);

}  // namespace ratecalc
