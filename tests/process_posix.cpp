// Runs the ratecalc binary as a child process on POSIX systems, through fork and exec.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "process.h"

namespace ratecalc::testing {

namespace {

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
    const int out = temporary_file();
    const int err = temporary_file();

    std::vector<std::string> command = ratecalc_command();
    command.insert(command.end(), args.begin(), args.end());

    const pid_t child = ::fork();
    if (child == 0) {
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
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_all(out);
    result.err = read_all(err);
    return result;
}

}  // namespace

std::vector<std::string> ratecalc_command() {
    std::vector<std::string> argv;
    const std::string emulator = RATECALC_EMULATOR;
    if (!emulator.empty()) {
        argv.push_back(emulator);
    }
    argv.emplace_back(RATECALC_BINARY);
    return argv;
}

void exec_command(std::vector<std::string> command) {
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

RunResult run_ratecalc(std::string_view input, StdoutTo where,
                       const std::vector<std::string>& args) {
    return run(input_file(input), where, args);
}

RunResult run_ratecalc_without_stdin() {
    return run(-1, StdoutTo::capture, {});
}

}  // namespace ratecalc::testing
