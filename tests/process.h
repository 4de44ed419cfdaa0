// Runs the ratecalc binary as a child process for the tests that need a real one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ratecalc::testing {

enum class StdoutTo { capture, dev_full, closed };

struct RunResult {
    int exit_code = -1;  // -1 if the child did not exit normally
    std::string out;
    std::string err;
};

// Runs ratecalc (through the cross-compiling emulator if there is one) with `input` as its
// standard input and `args` as its arguments.
RunResult run_ratecalc(std::string_view input, StdoutTo where = StdoutTo::capture,
                       const std::vector<std::string>& args = {});

// argv for ratecalc: the emulator first where tests run under one.
std::vector<std::string> ratecalc_command();

}  // namespace ratecalc::testing
