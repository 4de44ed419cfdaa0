// Runs the ratecalc binary as a child process for the tests that need a real one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ratecalc::testing {

// Where the child's standard output goes: captured, /dev/full (POSIX), no stream at all, or a
// pipe whose reading end is already closed.
enum class StdoutTo { capture, dev_full, closed, pipe_without_reader };

struct RunResult {
    int exit_code = -1;  // -1 if the child did not exit normally
    std::string out;
    std::string err;
};

// Runs ratecalc (through the cross-compiling emulator if there is one) with `input` as its
// standard input and `args` as its arguments.
RunResult run_ratecalc(std::string_view input, StdoutTo where = StdoutTo::capture,
                       const std::vector<std::string>& args = {});

// Runs ratecalc with no standard input at all (the descriptor or handle closed).
RunResult run_ratecalc_without_stdin();

// The bytes ratecalc writes for `text` on this platform: each LF as CR LF on Windows, where
// standard output is in text mode.
inline std::string as_written(std::string_view text) {
    std::string bytes;
#ifdef _WIN32
    for (const char c : text) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
#else
    bytes = text;
#endif
    return bytes;
}

// The rest is POSIX only: the pseudo-terminal, memory and SIGPIPE tests.

// argv for ratecalc: the emulator first where tests run under one. Where RATECALC_TEST_COMMAND
// is set, its words instead (a build of ratecalc under valgrind, say).
std::vector<std::string> ratecalc_command();

// In a forked child: replaces it with `command`, or exits with 127 if that cannot start.
[[noreturn]] void exec_command(std::vector<std::string> command);

// True where ratecalc runs under an emulator, whose memory figures are not the program's.
bool under_emulator();

struct PeakRun {
    long peak_kib = -1;  // the child's peak resident memory, -1 if it failed
    std::string out;
};

// Runs ratecalc on the file `input_path` through a tiny static spawner, so that the peak
// resident memory measured is the program's own.
PeakRun run_for_peak_memory(const std::string& input_path);

struct CutRun {
    bool ended = false;  // false: still running at the deadline (it is then killed)
    int exit_code = -1;  // when it exited
    int signal = 0;      // when a signal ended it
};

// Runs ratecalc with `input`, reads `keep` bytes of its output and closes the pipe, as
// `ratecalc | head -c 10` does, then waits up to `seconds` for it to end.
CutRun run_into_closed_pipe(std::string_view input, std::size_t keep, int seconds);

// Runs ratecalc with both standard streams on pipes left non-blocking, as some parents leave
// them. `input` goes in `piece` bytes at a time, each after a pause, so reads find the pipe
// empty; the output is taken a page at a time and only once the pipe is full or has stopped
// filling, so writes come back short or with EAGAIN. The outcome never depends on timing.
RunResult run_with_nonblocking_pipes(std::string_view input, std::size_t piece);

}  // namespace ratecalc::testing
