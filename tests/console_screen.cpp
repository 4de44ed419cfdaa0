// Test helper for the Windows console test: writes the text of this process's console screen
// buffer to a file, one row per line, then holds the window open until the test lets it go.
// Usage: console_screen.exe SCREEN_FILE RELEASE_FILE. Exits 0, or 1 if there is no console.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_screen SCREEN_FILE RELEASE_FILE\n");
        return 2;
    }
    // Standard output may be redirected; the screen is read from the console itself.
    const HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info)) {
        return 1;
    }
    std::string text;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()),
                                    COORD{0, y}, &read);
        row.resize(read);
        while (!row.empty() && row.back() == L' ') {
            row.pop_back();
        }
        // The dialogue is ASCII; anything else shows as '?'.
        for (const wchar_t c : row) {
            text += c < 0x80 ? static_cast<char>(c) : '?';
        }
        text += '\n';
    }
    // Written whole under another name, then renamed: the test never reads half a file.
    const std::string partial = std::string(argv[1]) + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    MoveFileExA(partial.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING);
    // The test takes its screenshot now. It releases the window when done, and gives up on
    // a test that has gone after a minute.
    for (int waited = 0; waited < 60000; waited += 50) {
        if (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) {
            break;
        }
        Sleep(50);
    }
    return 0;
}
