// Runs the ratecalc binary as a child process on Windows, through CreateProcess.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "process.h"

namespace ratecalc::testing {

namespace {

// An unnamed temporary file the child can inherit, gone when the last handle closes.
HANDLE temporary_file() {
    char directory[MAX_PATH];
    char name[MAX_PATH];
    // Passing 0 as the unique number makes GetTempFileNameA pick an unused name and create an
    // empty file there, which is why CREATE_ALWAYS below has to accept an existing file.
    if (GetTempPathA(MAX_PATH, directory) == 0 ||
        GetTempFileNameA(directory, "rct", 0, name) == 0) {
        throw std::runtime_error("no temporary file name");
    }
    // TRUE marks the handle inheritable; without it the child could not use the handle as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE file = CreateFileA(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create a temporary file");
    }
    return file;
}

// Returns a handle the caller must close. Empty input skips the write and still gives a file, so
// the child meets end of file at once.
HANDLE input_file(std::string_view input) {
    const HANDLE file = temporary_file();
    DWORD written = 0;
    if (!input.empty() &&
        (WriteFile(file, input.data(), static_cast<DWORD>(input.size()), &written, nullptr) == 0 ||
         written != input.size())) {
        throw std::runtime_error("cannot write the input file");
    }
    // An inherited handle shares its file position with this one, so without the rewind the child
    // would start at the end and read nothing.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    return file;
}

// Takes over `file`: closing its last handle here also deletes it. The rewind is needed because
// the child's writes moved the shared position.
std::string read_all(HANDLE file) {
    std::string text;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0) {
        text.append(buffer, n);
    }
    CloseHandle(file);
    return text;
}

// ratecalc.exe sits in the build directory, one above the tests'.
std::string ratecalc_path() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path, length);
    // Keeps the last separator: C:\b\tests\t.exe becomes C:\b\tests\, and the result is
    // C:\b\tests\..\ratecalc.exe.
    directory.resize(directory.find_last_of("\\/") + 1);
    return directory + "..\\ratecalc.exe";
}

// One argument as the C runtime splits a command line: quoted, with quotes and the
// backslashes before them escaped.
std::string quoted(const std::string& argument) {
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need escaping.
        // Before a quote, one backslash becomes 2 * 1 + 1 = 3; before any other character it stays
        // one.
        text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    // Trailing backslashes are doubled so that the last one does not escape the closing quote.
    text.append(2 * backslashes, '\\');
    return text + "\"";
}

// `in` may be null: the child then has no standard input.
RunResult run(HANDLE in, StdoutTo where, const std::vector<std::string>& args) {
    const HANDLE err = temporary_file();
    HANDLE out = nullptr;
    if (where == StdoutTo::capture) {
        out = temporary_file();
    } else if (where == StdoutTo::pipe_without_reader) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE reader = nullptr;
        if (CreatePipe(&reader, &out, &inherit, 0) == 0) {
            throw std::runtime_error("CreatePipe failed");
        }
        // With the only read end closed before the child starts, its writes to the pipe fail.
        CloseHandle(reader);
    } else if (where == StdoutTo::dev_full) {
        throw std::runtime_error("Windows has no /dev/full");
    }

    std::string command = quoted(ratecalc_path());
    for (const std::string& arg : args) {
        command += ' ' + quoted(arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;  // none at all for StdoutTo::closed
    startup.hStdError = err;
    PROCESS_INFORMATION child{};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &child) == 0) {
        throw std::runtime_error("cannot start " + command);
    }
    if (in != nullptr) {
        CloseHandle(in);
    }
    // A captured file stays open here, since closing the last handle would delete it before
    // read_all gets to it.
    if (where != StdoutTo::capture && out != nullptr) {
        CloseHandle(out);
    }
    // Waiting before reading cannot deadlock, because captured output goes to files, which do not
    // fill up like an unread pipe.
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    RunResult result;
    result.exit_code = static_cast<int>(code);
    if (where == StdoutTo::capture) {
        result.out = read_all(out);
    }
    result.err = read_all(err);
    return result;
}

}  // namespace

RunResult run_ratecalc(std::string_view input, StdoutTo where,
                       const std::vector<std::string>& args) {
    return run(input_file(input), where, args);
}

RunResult run_ratecalc_without_stdin() {
    return run(nullptr, StdoutTo::capture, {});
}

}  // namespace ratecalc::testing
