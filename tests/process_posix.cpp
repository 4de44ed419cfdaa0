// Runs the ratecalc binary as a child process on POSIX systems, through fork and exec.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ranges>
#include <stdexcept>

#include "process.h"

namespace ratecalc::testing {

namespace {

// The name is removed as soon as the file is open, so the file lives only as long as a descriptor
// to it and nothing is left in /tmp when a test stops early. The caller owns the descriptor.
int temporary_file() {
    char name[] = "/tmp/ratecalc-test-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    ::unlink(name);
    return fd;
}

// A temporary file holding `input`, positioned at its start, for a child's standard input.
int input_file(std::string_view input) {
    const int fd = temporary_file();
    // A write may take fewer bytes than asked, so it repeats from where the last one stopped.
    // Empty input skips the loop and leaves an empty file, which the child reads as end of input.
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
        if (n <= 0) {
            throw std::runtime_error("cannot write the input file");
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Takes over `fd` and closes it. The rewind is needed because a forked child shares the file
// offset, which stands after the last byte the child wrote.
std::string read_all(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// `in` is the child's standard input, or -1 for none at all.
RunResult run(int in, StdoutTo where, const std::vector<std::string>& args) {
    // Files rather than pipes: the child can write any amount to both without a reader, so the
    // parent can wait for its end first and read afterwards.
    const int out = temporary_file();
    const int err = temporary_file();

    std::vector<std::string> command = ratecalc_command();
    command.insert(command.end(), args.begin(), args.end());

    const pid_t child = ::fork();
    if (child == 0) {
        // With no input, descriptor 0 is closed and left so: when capturing, the dup2 calls below
        // name their targets and never fill the gap.
        if (in < 0) {
            ::close(STDIN_FILENO);
        } else {
            ::dup2(in, STDIN_FILENO);
            ::close(in);
        }
        ::dup2(err, STDERR_FILENO);
        if (where == StdoutTo::capture) {
            ::dup2(out, STDOUT_FILENO);
        } else if (where == StdoutTo::dev_full) {
            const int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, STDOUT_FILENO);
        } else if (where == StdoutTo::pipe_without_reader) {
            // Made in the child, so the parent holds no copy of the reading end. Once that end is
            // closed here, a write to standard output meets a pipe without a reader.
            int pipe_ends[2];
            if (::pipe(pipe_ends) != 0) {
                ::_exit(127);
            }
            ::close(pipe_ends[0]);
            ::dup2(pipe_ends[1], STDOUT_FILENO);
        } else {
            ::close(STDOUT_FILENO);
        }
        ::close(out);
        ::close(err);
        exec_command(command);
    }
    if (in >= 0) {
        ::close(in);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    // Death by a signal gives -1; a command that could not start gives the 127 of exec_command.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
}

}  // namespace

namespace {

// Neighbouring blanks yield empty words, which are dropped: "a  b c" adds a, b and c. Quotes have
// no special meaning, so a word cannot contain a blank.
void append_words(std::vector<std::string>& argv, std::string_view command) {
    for (const auto word : std::views::split(command, ' ')) {
        if (!word.empty()) {
            argv.emplace_back(word.begin(), word.end());
        }
    }
}

}  // namespace

std::vector<std::string> ratecalc_command() {
    std::vector<std::string> argv;
    // A command to run instead, such as the program under valgrind: its words, split at blanks.
    if (const char* command = std::getenv("RATECALC_TEST_COMMAND")) {
        append_words(argv, command);
        // RATECALC_BINARY is not added here, so the variable has to name the program itself.
        return argv;
    }
    // The emulator comes with its options, such as the oldest processor it is to be.
    append_words(argv, RATECALC_EMULATOR);
    argv.emplace_back(RATECALC_BINARY);
    return argv;
}

void exec_command(std::vector<std::string> command) {
    // execvp wants mutable, null-terminated strings; these pointers lead into `command`, which
    // must stay unchanged until the call. If it returns, _exit skips the exit handlers and stdio
    // flushing inherited from the parent, which would otherwise run twice.
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

bool under_emulator() {
    return !std::string(RATECALC_EMULATOR).empty();
}

PeakRun run_for_peak_memory(const std::string& input_path) {
    const std::string output_path = input_path + ".out";
    // The quotes carry paths with blanks through the shell that popen starts; the paths must not
    // contain a single quote.
    const std::string command = std::string(RATECALC_SPAWN_STATS) + " '" + input_path + "' '" +
                                RATECALC_BINARY + "' '" + output_path + "'";
    PeakRun run;
    FILE* stats = ::popen(command.c_str(), "r");
    if (stats == nullptr) {
        return run;
    }
    long long wall_ns = 0;
    if (std::fscanf(stats, "%lld %ld", &wall_ns, &run.peak_kib) != 2) {
        run.peak_kib = -1;
    }
    ::pclose(stats);
    // pclose has waited for the spawner, so the output is read only after that has ended.
    const int out = ::open(output_path.c_str(), O_RDONLY);
    if (out >= 0) {
        run.out = read_all(out);
    }
    ::unlink(output_path.c_str());
    return run;
}

CutRun run_into_closed_pipe(std::string_view input, std::size_t keep, int seconds) {
    const int in = input_file(input);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        ::close(in);
        exec_command(ratecalc_command());
    }
    ::close(in);
    ::close(pipe_ends[1]);
    std::size_t got = 0;
    char buffer[16];
    // Never asks for more than is still missing: with `keep` 20, at most 16 bytes and then the
    // rest. The parent's copy of the writing end is closed by now, so a child that ends early
    // gives 0 here instead of a wait without end.
    while (got < keep) {
        const ssize_t n = ::read(pipe_ends[0], buffer, std::min(sizeof buffer, keep - got));
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(pipe_ends[0]);

    CutRun run;
    for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 10) {
        int status = 0;
        // WNOHANG returns 0 while the child runs, so this polls about every 10 ms; 2 seconds make
        // 200 tries.
        if (::waitpid(child, &status, WNOHANG) == child) {
            run.ended = true;
            run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return run;
        }
        ::usleep(10'000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return run;
}

RunResult run_with_nonblocking_pipes(std::string_view input, std::size_t piece) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Every end non-blocking: the child's two, and ours so that we never wait on it.
    for (const int fd : {in[0], in[1], out[0], out[1]}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    const int err = temporary_file();
    // A child that fails early must not take us down with SIGPIPE as we feed it.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    const pid_t child = ::fork();
    if (child == 0) {
        // An ignored signal stays ignored across exec, so without this ratecalc would start with
        // SIGPIPE ignored.
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // If the child kept in[1], it would be a writer to its own input and never see the end of
        // it.
        for (const int fd : {in[0], in[1], out[0], out[1], err}) {
            ::close(fd);
        }
        exec_command(ratecalc_command());
    }
    ::close(in[0]);
    ::close(out[1]);
    int feed = in[1];
    const int capacity = ::fcntl(out[0], F_GETPIPE_SZ);

    RunResult result;
    std::size_t fed = 0;
    // No byte count equals -1, so the first round cannot mistake an unchanged count for a pipe
    // that has stopped filling.
    int last_pending = -1;
    for (bool open = true; open;) {
        if (feed >= 0) {
            // A full pipe gives EAGAIN, leaves `fed` alone and is tried again next round. With
            // `piece` 3, ten bytes go as 3, 3, 3 and 1; closing then signals end of input. `piece`
            // must be at least 1 unless the input is empty.
            const ssize_t n =
                ::write(feed, input.data() + fed, std::min(piece, input.size() - fed));
            if (n > 0) {
                fed += static_cast<std::size_t>(n);
            }
            if (fed == input.size() || (n < 0 && errno == EPIPE)) {
                ::close(feed);
                feed = -1;
            }
        }
        int pending = 0;
        ::ioctl(out[0], FIONREAD, &pending);
        // Say 5000 bytes arrive, fewer than the capacity: the first round only notes them, the
        // second finds 5000 again and takes 4096, and the third finds the 904 left and takes
        // those.
        if (pending >= capacity || pending == last_pending) {
            char page[4096];
            const ssize_t n = ::read(out[0], page, sizeof page);
            if (n > 0) {
                result.out.append(page, static_cast<std::size_t>(n));
            }
            // 0 means that no writer is left, which ends the loop; -1 with EAGAIN means an empty
            // pipe whose writer still lives, so the rounds go on.
            open = n != 0;
            pending -= static_cast<int>(std::max<ssize_t>(n, 0));
        }
        last_pending = pending;
        // The pause between rounds: long enough for the child to drain its input or fill
        // its output, so it meets an empty or a full pipe.
        ::poll(nullptr, 0, 1);
    }
    // Still open if the child closed its output before taking all the input.
    if (feed >= 0) {
        ::close(feed);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::signal(SIGPIPE, old_handler);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = read_all(err);
    return result;
}

RunResult run_ratecalc(std::string_view input, StdoutTo where,
                       const std::vector<std::string>& args) {
    // `run` takes over the descriptor and closes it in the parent after the fork.
    return run(input_file(input), where, args);
}

RunResult run_ratecalc_without_stdin() {
    return run(-1, StdoutTo::capture, {});
}

}  // namespace ratecalc::testing
