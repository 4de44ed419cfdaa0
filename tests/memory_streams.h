// In-memory Input and Output, for driving the reader, writer and dialogue without a console.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console_io.h"

namespace ratecalc::testing {

// Everything written, and how many write calls it took. Fails with `fail_errno` once more
// than `fail_after` bytes would have been written, keeping the bytes that fit.
class StringOutput final : public Output {
  public:
    int write(const char* data, std::size_t size) override {
        ++writes;
        const std::size_t room = fail_after - std::min(fail_after, text.size());
        text.append(data, std::min(size, room));
        return size > room ? fail_errno : 0;
    }

    std::string text;
    std::size_t writes = 0;
    std::size_t fail_after = static_cast<std::size_t>(-1);
    int fail_errno = ENOSPC;
};

// Hands out `chunks` one per read, split further to at most `max_read` bytes, then end of
// input. If `watch` is set, records what it held at every read: what was visible before each
// wait for input. unread() is what no read has taken yet.
class ChunkedInput final : public Input {
  public:
    explicit ChunkedInput(std::vector<std::string> chunks, std::size_t max_read = 1 << 20,
                          const StringOutput* watch = nullptr)
        : chunks_(std::move(chunks)), max_read_(max_read), watch_(watch) {}
    explicit ChunkedInput(std::string_view whole, std::size_t max_read = 1 << 20)
        : ChunkedInput(std::vector<std::string>{std::string(whole)}, max_read) {}

    std::ptrdiff_t read(char* data, std::size_t size) override {
        if (watch_ != nullptr) {
            seen_before_read.push_back(watch_->text);
        }
        while (next_ < chunks_.size() && offset_ == chunks_[next_].size()) {
            ++next_;
            offset_ = 0;
        }
        if (next_ == chunks_.size()) {
            return 0;
        }
        const std::string& chunk = chunks_[next_];
        const std::size_t n = std::min({size, max_read_, chunk.size() - offset_});
        std::memcpy(data, chunk.data() + offset_, n);
        offset_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

    std::string unread() const {
        std::string rest;
        for (std::size_t i = next_; i < chunks_.size(); ++i) {
            rest += chunks_[i].substr(i == next_ ? offset_ : 0);
        }
        return rest;
    }

    std::vector<std::string> seen_before_read;

  private:
    std::vector<std::string> chunks_;
    std::size_t max_read_;
    const StringOutput* watch_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
};

// A reader and writer over in-memory text, as the program's console.
struct MemoryConsole {
    explicit MemoryConsole(std::string_view input, std::size_t max_read = 1 << 20)
        : in(input, max_read), writer(out), reader(in, writer) {}

    StringOutput out;
    ChunkedInput in;
    Writer writer;
    Reader reader;
};

}  // namespace ratecalc::testing
