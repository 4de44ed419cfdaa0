// The buffered console: a token reader over raw input and a writer that holds output back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "calc.h"

namespace ratecalc {

// Where bytes come from. read() returns the count read (at least 1), 0 at end of input, or
// -errno. It may block. The platform's standard input is one (platform.h).
class Input {
  public:
    virtual std::ptrdiff_t read(char* data, std::size_t size) = 0;

  protected:
    // Never deleted through this interface, so no deleting destructor drags operator delete
    // and malloc into the WebAssembly module.
    ~Input() = default;
};

// Where bytes go. write() writes all of them and returns 0, or the errno that stopped it.
class Output {
  public:
    virtual int write(const char* data, std::size_t size) = 0;

  protected:
    ~Output() = default;
};

// Holds output until its buffer fills or flush() is called. After the first failed write
// every later byte is dropped and error() keeps that write's errno.
class Writer {
  public:
    // The buffer is written before it is read; clearing it would touch every page at start-up.
    // cppcheck-suppress uninitMemberVar
    explicit Writer(Output& out) : out_(out) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void put(std::string_view text) {
        if (text.size() <= kCapacity - used_) {
            std::memcpy(buffer_ + used_, text.data(), text.size());
            used_ += text.size();
        } else {
            put_slow(text);
        }
    }
    // Room for `size` (at most 64 KiB) bytes at the returned pointer, to be written in place and
    // then committed; after a failure the room is still there and its bytes are dropped.
    char* reserve(std::size_t size) {
        if (size > kCapacity - used_) {
            flush();
        }
        return buffer_ + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
    // Writes out everything pending. False once any write has failed.
    bool flush();
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

  private:
    static constexpr std::size_t kCapacity = std::size_t{64} * 1024;

    void put_slow(std::string_view text);

    Output& out_;
    std::size_t used_ = 0;
    int error_ = 0;
    char buffer_[kCapacity];
};

enum class ReadStatus : std::uint8_t {
    ok,          // a token was read
    unreadable,  // a numeric read met no number; the text up to the next white space is gone
    end,         // input ended before a token began
    failed,      // reading failed (see Reader::error) or an earlier write did
};

struct IntRead {
    ReadStatus status;
    bool in_range;       // false: the number lies outside the signed 32-bit range
    std::int32_t value;  // meaningful only when in range
};

struct RealRead {
    ReadStatus status;
    Quantity value;
};

struct WordRead {
    ReadStatus status;
    char first;  // the word's first character; the rest of the word is consumed
};

// Reads tokens after skipping white space (blank, \t, \n, \v, \f, \r). Each token is the longest
// prefix that fits its grammar, and what follows it stays for the next read. Tokens of any
// length take constant memory. Before it would block on input it flushes `writer`, so a
// prompt is out before the wait.
class Reader {
  public:
    // As with Writer, only bytes that a read filled are ever looked at.
    // cppcheck-suppress uninitMemberVar
    Reader(Input& in, Writer& writer) : in_(in), writer_(writer) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // [+-]digits.
    IntRead read_int();
    // [+-] then digits with an optional point (at least one digit), then an optional
    // [eE][+-]digits; correctly rounded to binary32. No inf, nan or hex forms.
    RealRead read_real();
    // Any run of non-white-space bytes.
    WordRead read_word();
    // The errno of a failed read, or 0.
    int error() const { return error_; }

  private:
    static constexpr std::size_t kCapacity = std::size_t{64} * 1024;
    static constexpr int kEnd = -1;

    // The byte `ahead` places on (0..2), or kEnd. Refills as needed.
    int peek(std::size_t ahead = 0) {
        if (pos_ + ahead < end_) {
            return static_cast<unsigned char>(buffer_[pos_ + ahead]);
        }
        return peek_slow(ahead);
    }
    int peek_slow(std::size_t ahead);
    void advance() { ++pos_; }
    bool fill();
    // Skips white space; false if input ended or failed first.
    bool skip_space();
    void discard_token();
    bool read_short_real(Quantity& value);
    ReadStatus stop_status() const { return failed() ? ReadStatus::failed : ReadStatus::end; }
    bool failed() const { return error_ != 0 || writer_.failed(); }

    Input& in_;
    Writer& writer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    int error_ = 0;
    char buffer_[kCapacity];
};

}  // namespace ratecalc
