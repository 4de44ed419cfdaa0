// ratecalc's entry: wires standard input and output to the dialogue, and reports I/O failures.
#include <cstdio>
#include <cstring>

#include "console_io.h"
#include "dialogue.h"
#include "platform.h"

int main() {
    // The reader and writer hold 64 KiB buffers each; static keeps them off the stack.
    static ratecalc::StandardInput input;
    static ratecalc::StandardOutput output;
    static ratecalc::Writer writer(output);
    static ratecalc::Reader reader(input, writer);

    if (ratecalc::run_dialogue(reader, writer) != ratecalc::Outcome::failed) {
        return 0;
    }
    if (writer.failed()) {
        (void)std::fprintf(stderr, "ratecalc: write error: %s\n", std::strerror(writer.error()));
    } else {
        (void)std::fprintf(stderr, "ratecalc: read error: %s\n", std::strerror(reader.error()));
    }
    return 1;
}
