// libFuzzer target: the whole dialogue over in-memory input and output, with its properties.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "calc.h"
#include "dialogue.h"
#include "memory_streams.h"

namespace {

using ratecalc::Quantity;
using ratecalc::Reader;
using ratecalc::ReadStatus;
using ratecalc::Writer;
using ratecalc::testing::ChunkedInput;
using ratecalc::testing::StringOutput;

[[noreturn]] void fail(const char* what, std::string_view transcript, std::size_t at) {
    std::fprintf(stderr, "property broken: %s at byte %zu of the transcript\n", what, at);
    std::fprintf(stderr, "near: \"%.*s\"\n",
                 static_cast<int>(std::min<std::size_t>(80, transcript.size() - at)),
                 transcript.data() + at);
    std::abort();
}

// Walks a transcript in step with its own reader over the same input: every prompt must be
// followed by exactly what that read allows, and every printed R must be the calculation on
// the values that reader returned in that pass.
class TranscriptCheck {
  public:
    TranscriptCheck(std::string_view input, std::string_view transcript)
        : in_(input),
          writer_(sink_),
          reader_(in_, writer_),
          transcript_(transcript),
          input_size_(input.size()) {}

    void run() {
        expect("Program of Pelmorin\n");
        skip_line();  // the five credit lines: fixed texts of their own
        skip_line();
        skip_line();
        skip_line();
        skip_line();
        expect("Please choose Type of changes \n");
        for (;;) {
            expect("R = Rate \nc = concentration \nt = time \nnx = mol x \n");
            std::int32_t part = 0;
            bool in_range = false;
            if (!read_part(part, in_range)) {
                return;
            }
            if (in_range && part == 1) {
                Quantity c = 0;
                Quantity t = 0;
                if (!read_real("input c = ", c) || !read_real("input t = ", t)) {
                    return;
                }
                expect_result("output R = c/t is ", ratecalc::rate_part1(c, t));
            } else if (in_range && part == 2) {
                Quantity nx = 0;
                Quantity c = 0;
                Quantity t = 0;
                if (!read_real("input nx = ", nx) || !read_real("input c = ", c) ||
                    !read_real("input t = ", t)) {
                    return;
                }
                expect_result("output R = -c/(t*nx)is ", ratecalc::rate_part2(c, t, nx));
            }
            expect("\n\t\t------------------------------------------------\n");
            expect("\n\tContinue(Y) or Exit(N)? : ");
            const ratecalc::WordRead word = reader_.read_word();
            count_read();
            if (word.status != ReadStatus::ok) {
                expect_end_of_input();
                return;
            }
            if (word.first != 'Y' && word.first != 'y') {
                expect_end();
                return;
            }
        }
    }

  private:
    void expect(std::string_view text) {
        if (transcript_.substr(at_, text.size()) != text) {
            fail("unexpected text", transcript_, at_);
        }
        at_ += text.size();
    }
    void skip_line() {
        const std::size_t end = transcript_.find('\n', at_);
        if (end == std::string_view::npos) {
            fail("missing credit line", transcript_, at_);
        }
        at_ = end + 1;
    }
    void expect_end() {
        if (at_ != transcript_.size()) {
            fail("text after the end", transcript_, at_);
        }
    }
    void expect_end_of_input() {
        expect("\n");
        expect_end();
    }
    // Each read consumes input or ends the run, so there can be at most one more read than
    // there are input bytes.
    void count_read() {
        if (++reads_ > input_size_ + 1) {
            fail("a read consumed nothing", transcript_, at_);
        }
    }
    // The prompt, then `read` until it gives a token; each unreadable one must be followed by
    // the notice and the same prompt. False at end of input, after checking its line end.
    template <class Read, class Result>
    bool read_at(std::string_view prompt, Read read, Result& result) {
        for (;;) {
            expect(prompt);
            result = read();
            count_read();
            if (result.status == ReadStatus::ok) {
                return true;
            }
            if (result.status != ReadStatus::unreadable) {
                expect_end_of_input();
                return false;
            }
            expect("\tPlease type a number.\n");
        }
    }
    bool read_part(std::int32_t& part, bool& in_range) {
        ratecalc::IntRead read{};
        if (!read_at(
                "\n\tPlease input part : ", [this] { return reader_.read_int(); }, read)) {
            return false;
        }
        part = read.value;
        in_range = read.in_range;
        return true;
    }
    bool read_real(std::string_view prompt, Quantity& value) {
        ratecalc::RealRead read{};
        if (!read_at(
                prompt, [this] { return reader_.read_real(); }, read)) {
            return false;
        }
        value = read.value;
        return true;
    }
    void expect_result(std::string_view label, Quantity r) {
        char text[ratecalc::kRateTextMax];
        expect(label);
        expect(ratecalc::format_rate(r, text));
        expect(" ");
    }

    ChunkedInput in_;
    StringOutput sink_;
    Writer writer_;
    Reader reader_;
    std::string_view transcript_;
    std::size_t input_size_;
    std::size_t at_ = 0;
    std::size_t reads_ = 0;
};

std::string run(std::string_view input, std::size_t max_read, ratecalc::Outcome& outcome,
                std::size_t fail_after = static_cast<std::size_t>(-1)) {
    StringOutput out;
    out.fail_after = fail_after;
    ChunkedInput in(input, max_read);
    // Heap objects: libFuzzer's stack is small, and each holds two 64 KiB buffers.
    auto writer = std::make_unique<Writer>(out);
    auto reader = std::make_unique<Reader>(in, *writer);
    outcome = ratecalc::run_dialogue(*reader, *writer);
    return out.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ratecalc::Outcome outcome{};
    const std::string transcript = run(input, std::size_t{1} << 20, outcome);
    if (outcome == ratecalc::Outcome::failed) {
        fail("in-memory output failed", transcript, 0);
    }
    auto check = std::make_unique<TranscriptCheck>(input, transcript);
    check->run();

    // However the input arrives, the transcript is the same.
    const std::size_t max_read = 1 + (size == 0 ? 0 : data[0] % 7);
    ratecalc::Outcome chunked_outcome{};
    if (run(input, max_read, chunked_outcome) != transcript || chunked_outcome != outcome) {
        fail("transcript depends on how input arrives", transcript, 0);
    }

    // Output that fails part-way is reported, and nothing is written past the failure.
    if (!transcript.empty()) {
        const std::size_t limit = (size == 0 ? 0 : data[size - 1]) * 37 % transcript.size();
        ratecalc::Outcome failed_outcome{};
        const std::string kept = run(input, max_read, failed_outcome, limit);
        if (failed_outcome != ratecalc::Outcome::failed ||
            kept != std::string_view(transcript).substr(0, limit)) {
            fail("a write failure was not reported", transcript, limit);
        }
    }
    return 0;
}
