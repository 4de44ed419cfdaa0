// ratecalc's entry: wires standard input and output to the dialogue, and reports I/O failures.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "console_io.h"
#include "dialogue.h"
#include "platform.h"

namespace {

// Writes "ratecalc: <what> error: <reason>\n" to standard error in one write. Joined by hand:
// fprintf would bring printf's engine, most of the page's WebAssembly module, for one line.
void report(std::string_view what, int error) {
    char line[256];
    std::size_t used = 0;
    for (const std::string_view piece :
         {std::string_view("ratecalc: "), what, std::string_view(" error: "),
          std::string_view(std::strerror(error))}) {
        // The last byte stays free for the line end.
        const std::size_t count = std::min(piece.size(), sizeof line - 1 - used);
        std::memcpy(line + used, piece.data(), count);
        used += count;
    }
    line[used++] = '\n';
    (void)std::fwrite(line, 1, used, stderr);
}

}  // namespace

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
        report("write", writer.error());
    } else {
        report("read", reader.error());
    }
    return 1;
}
