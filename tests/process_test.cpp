// Tests of the real program: exit statuses, failing output, and prompts at a terminal.
#include "process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace ratecalc {
namespace {

using testing::run_ratecalc;
using testing::StdoutTo;

TEST(Program, IgnoresItsCommandLine) {
    const auto plain = run_ratecalc("1 10 4 n\n");
    const auto with_args =
        run_ratecalc("1 10 4 n\n", StdoutTo::capture, {"--help", "--version", "-x", "n"});
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(with_args.exit_code, 0);
    EXPECT_EQ(with_args.out, plain.out);
    EXPECT_NE(plain.out.find("output R = c/t is 2.50 "), std::string::npos);
}

TEST(Program, FailsWhenOutputCannotBeWritten) {
    const struct {
        StdoutTo where;
        const char* message;
    } cases[] = {
#ifdef _WIN32
        {StdoutTo::pipe_without_reader, "ratecalc: write error: Broken pipe\n"},
#else
        {StdoutTo::dev_full, "ratecalc: write error: No space left on device\n"},
#endif
        {StdoutTo::closed, "ratecalc: write error: Bad file descriptor\n"},
    };
    for (const auto& k : cases) {
        const auto run = run_ratecalc("1 10 4 n\n", k.where);
        EXPECT_EQ(run.exit_code, 1) << k.message;
        EXPECT_EQ(run.err, testing::as_written(k.message));
    }
}

TEST(Program, FailsWhenInputCannotBeRead) {
    const auto run = testing::run_ratecalc_without_stdin();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, testing::as_written("ratecalc: read error: Bad file descriptor\n"));
    EXPECT_TRUE(run.out.ends_with(testing::as_written("\n\tPlease input part : "))) << run.out;
}

// Ctrl-Z ends the input wherever it comes, and nothing after it is read: the run is the run
// of the input cut there, ended by one line end after the open prompt.
TEST(Program, CtrlZEndsTheInputOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "Ctrl-Z ends the input only on Windows; elsewhere it is an ordinary byte";
#endif
    const struct {
        const char* input;
        const char* tail;
    } cases[] = {
        {"\x1a"
         "1 10 4 n\n",
         "\n\tPlease input part : \n"},
        {"1 10\n\x1a\n4 n\n", "input c = input t = \n"},
        {"1 10 4 \x1a"
         "y 3 n\n",
         "\n\tContinue(Y) or Exit(N)? : \n"},
        {"2 2 -0.5 1\x1a"
         "0 n\n",
         "output R = -c/(t*nx)is 0.25 " /* t = 1, not 10 */},
        {"1\x1a"
         "0 10 4 n\n",
         "\n\tPlease input part : input c = \n"},
    };
    for (const auto& k : cases) {
        const std::string input = k.input;
        const auto run = run_ratecalc(input);
        const auto cut = run_ratecalc(input.substr(0, input.find('\x1a')));
        EXPECT_EQ(run.exit_code, 0) << k.input;
        EXPECT_EQ(run.out, cut.out) << k.input;
        EXPECT_NE(run.out.find(testing::as_written(k.tail)), std::string::npos) << k.input;
    }
}

TEST(Program, EndsPromptlyWhenItsReaderGoesAway) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only (SIGPIPE); on Windows FailsWhenOutputCannotBeWritten covers it";
#else
    std::string passes;
    for (int i = 0; i < 200'000; ++i) {
        passes += "3 y ";
    }
    // As `ratecalc | head -c 10`: ended by SIGPIPE, or by the write error where it is ignored.
    const auto run = testing::run_into_closed_pipe(passes + "n\n", 10, 20);
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(run.signal == SIGPIPE || run.exit_code == 1)
        << "signal " << run.signal << ", exit " << run.exit_code;
#endif
}

#ifndef _WIN32
// Writes `head`, `count` copies of `fill` and `tail` to a file, without holding them.
std::string write_session(const std::string& name, const std::string& head, char fill,
                          std::size_t count, const std::string& tail) {
    const std::string path = "/tmp/ratecalc-" + std::to_string(::getpid()) + "-" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(head.data(), 1, head.size(), file);
    const std::string block(1 << 20, fill);
    for (std::size_t left = count; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        std::fwrite(block.data(), 1, n, file);
        left -= n;
    }
    std::fwrite(tail.data(), 1, tail.size(), file);
    std::fclose(file);
    return path;
}

#endif

TEST(Program, HugeTokensKeepMemoryBounded) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: the peak resident memory is taken from getrusage";
#else
    if (testing::under_emulator()) {
        GTEST_SKIP() << "under an emulator the resident memory is the emulator's";
    }
#ifdef RATECALC_SANITIZED
    GTEST_SKIP() << "under the sanitizers the resident memory is mostly their runtime's";
#endif
    const std::string short_path = write_session("short", "1 10 4 y 2 2 -0.5 10 n", ' ', 1, "\n");
    // A 256 MiB answer at the continuation prompt, then a pass that must still run.
    const std::string word_path =
        write_session("word", "1 10 4 y", 'x', std::size_t{256} << 20, " 2 2 -0.5 10 n\n");
    // A 64 MiB run of digits at a numeric prompt: c = 0...010.
    const std::string digits_path =
        write_session("digits", "1 10 4 y 2 2 -", '0', std::size_t{64} << 20, "0.5 10 n\n");

    const auto short_run = testing::run_for_peak_memory(short_path);
    const auto word_run = testing::run_for_peak_memory(word_path);
    const auto digits_run = testing::run_for_peak_memory(digits_path);
    for (const std::string& path : {short_path, word_path, digits_path}) {
        std::remove(path.c_str());
    }

    ASSERT_GT(short_run.peak_kib, 0);
    for (const auto* run : {&short_run, &word_run, &digits_run}) {
        EXPECT_NE(run->out.find("output R = c/t is 2.50 "), std::string::npos);
        EXPECT_NE(run->out.find("output R = -c/(t*nx)is 0.03 "), std::string::npos);
    }
    // A token held whole costs 64 or 256 MiB here; a loaded machine adds some tens of KiB to a
    // peak. 8 MiB lies far from both.
    constexpr long kBoundKib = 8 * 1024;
    EXPECT_LE(word_run.peak_kib, short_run.peak_kib + kBoundKib) << "short: " << short_run.peak_kib;
    EXPECT_LE(digits_run.peak_kib, short_run.peak_kib + kBoundKib)
        << "short: " << short_run.peak_kib;
    std::printf("peak resident: short %ld KiB, 256 MiB word %ld KiB, 64 MiB digits %ld KiB\n",
                short_run.peak_kib, word_run.peak_kib, digits_run.peak_kib);
#endif
}

#ifndef _WIN32

// A child on a pseudo-terminal in canonical mode, as at a console, with echo and output
// translation off so what arrives is exactly what the program wrote.
class Terminal {
  public:
    Terminal() {
        termios settings{};
        cfmakeraw(&settings);
        settings.c_lflag |= ICANON | ISIG;
        settings.c_iflag |= ICRNL;
        settings.c_cc[VEOF] = 4;
        settings.c_cc[VMIN] = 1;
        auto command = testing::ratecalc_command();
        child_ = forkpty(&master_, nullptr, &settings, nullptr);
        if (child_ == 0) {
            testing::exec_command(command);
        }
    }
    ~Terminal() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool started() const { return child_ > 0; }

    // Everything that arrives until it ends with `tail`, or what came by the time-out.
    std::string read_until(const std::string& tail) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!text.ends_with(tail) && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    void type(const std::string& line) {
        ASSERT_EQ(::write(master_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    int exit_code() {
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    int master_ = -1;
    pid_t child_ = -1;
};

#endif

TEST(Program, ShowsEachPromptAtATerminalBeforeItWaits) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: it drives the program from a pseudo-terminal (forkpty)";
#else
    Terminal terminal;
    if (!terminal.started()) {
        GTEST_SKIP() << "no pseudo-terminal can be opened here";
    }
    const std::string part = "\n\tPlease input part : ";
    const std::string more = "\n\tContinue(Y) or Exit(N)? : ";
    EXPECT_TRUE(terminal.read_until(part).starts_with("Program of Pelmorin\n"));
    terminal.type("2\n");
    EXPECT_EQ(terminal.read_until("input nx = "), "input nx = ");
    terminal.type("\n");
    terminal.type("2 -0.5\n");
    EXPECT_EQ(terminal.read_until("input t = "), "input c = input t = ");
    terminal.type("10\n");
    EXPECT_EQ(
        terminal.read_until(more),
        "output R = -c/(t*nx)is 0.03 \n\t\t------------------------------------------------\n" +
            more);
    terminal.type("y\n");
    EXPECT_TRUE(terminal.read_until(part).starts_with("R = Rate \n"));
    // Ctrl-D on an empty line: the open prompt's line is closed and the program ends well.
    terminal.type("\x04");
    EXPECT_EQ(terminal.read_until("\n"), "\n");
    EXPECT_EQ(terminal.exit_code(), 0);
#endif
}

}  // namespace
}  // namespace ratecalc
