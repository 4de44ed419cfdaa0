// Tests of the token reader and the buffered writer.
#include "console_io.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "memory_streams.h"

namespace ratecalc {
namespace {

using testing::ChunkedInput;
using testing::StringOutput;

// The first letter of the next word: shows what a read left behind ('\0' at end of input).
char left_over(Reader& reader) {
    const WordRead next = reader.read_word();
    return next.status == ReadStatus::ok ? next.first : '\0';
}

struct IntCase {
    std::string_view input;
    ReadStatus status;
    bool in_range;
    std::int32_t value;
    char next;
};

TEST(ReaderInt, ReadsTheLongestIntegerPrefix) {
    const IntCase cases[] = {
        {"42", ReadStatus::ok, true, 42, '\0'},
        {" \t\n\v\f\r+7 x", ReadStatus::ok, true, 7, 'x'},
        {"-0", ReadStatus::ok, true, 0, '\0'},
        {"2.7", ReadStatus::ok, true, 2, '.'},
        {"1e5", ReadStatus::ok, true, 1, 'e'},
        {"2147483647", ReadStatus::ok, true, 2147483647, '\0'},
        {"-2147483648", ReadStatus::ok, true, -2147483647 - 1, '\0'},
        {"2147483648", ReadStatus::ok, false, 0, '\0'},
        {"-2147483649", ReadStatus::ok, false, 0, '\0'},
        {"4294967297", ReadStatus::ok, false, 0, '\0'},
        {"99999999999999999999999 y", ReadStatus::ok, false, 0, 'y'},
        {"0000000000000000000000000001", ReadStatus::ok, true, 1, '\0'},
        {"abc y", ReadStatus::unreadable, false, 0, 'y'},
        {"- 5", ReadStatus::unreadable, false, 0, '5'},
        {"+-5 z", ReadStatus::unreadable, false, 0, 'z'},
        {"-", ReadStatus::unreadable, false, 0, '\0'},
        {"", ReadStatus::end, false, 0, '\0'},
        {" \n\n\t ", ReadStatus::end, false, 0, '\0'},
    };
    // Each case also runs one byte per read, so every token straddles refills.
    for (const std::size_t max_read : {std::size_t{1}, std::size_t{1} << 20}) {
        for (const IntCase& k : cases) {
            testing::MemoryConsole console(k.input, max_read);
            Reader& reader = console.reader;
            const IntRead read = reader.read_int();
            EXPECT_EQ(read.status, k.status) << '"' << k.input << '"';
            EXPECT_EQ(read.in_range, k.in_range) << '"' << k.input << '"';
            if (k.in_range) {
                EXPECT_EQ(read.value, k.value) << '"' << k.input << '"';
            }
            EXPECT_EQ(left_over(reader), k.next) << '"' << k.input << '"';
        }
    }
}

struct RealCase {
    std::string_view input;
    ReadStatus status;
    std::uint32_t bits;
    char next;
};

constexpr std::uint32_t kPlusInf = 0x7F800000;
constexpr std::uint32_t kMinusInf = 0xFF800000;

TEST(ReaderReal, ReadsTheLongestRealPrefixCorrectlyRounded) {
    const RealCase cases[] = {
        {"10", ReadStatus::ok, 0x41200000, '\0'},
        {"0.05", ReadStatus::ok, 0x3D4CCCCD, '\0'},
        {"-0.5", ReadStatus::ok, 0xBF000000, '\0'},
        {"+.5", ReadStatus::ok, 0x3F000000, '\0'},
        {"5.", ReadStatus::ok, 0x40A00000, '\0'},
        {"-0", ReadStatus::ok, 0x80000000, '\0'},
        {"-0.000e7", ReadStatus::ok, 0x80000000, '\0'},
        {"6.61e3", ReadStatus::ok, 0x45CE9000, '\0'},
        {"1E-2", ReadStatus::ok, 0x3C23D70A, '\0'},
        {"1e+1", ReadStatus::ok, 0x41200000, '\0'},
        {"1ex", ReadStatus::ok, 0x3F800000, 'e'},
        {"1e+", ReadStatus::ok, 0x3F800000, 'e'},
        {"1e-x", ReadStatus::ok, 0x3F800000, 'e'},
        {"1.5.5", ReadStatus::ok, 0x3FC00000, '.'},
        {"0x1p3", ReadStatus::ok, 0x00000000, 'x'},
        {"3,5", ReadStatus::ok, 0x40400000, ','},
        {"16777217", ReadStatus::ok, 0x4B800000, '\0'},  // a tie, to even
        {"16777219", ReadStatus::ok, 0x4B800002, '\0'},  // a tie, to even (up)
        {"16777217.000000000000000000000000000001", ReadStatus::ok, 0x4B800001, '\0'},
        {"3.4028235e38", ReadStatus::ok, 0x7F7FFFFF, '\0'},
        {"3.4028235677973366e38", ReadStatus::ok, 0x7F7FFFFF, '\0'},  // just below the midpoint
        {"3.4028236e38", ReadStatus::ok, kPlusInf, '\0'},
        {"-1e39", ReadStatus::ok, kMinusInf, '\0'},
        {"1e99999999999999999999999", ReadStatus::ok, kPlusInf, '\0'},
        {"1e-99999999999999999999999", ReadStatus::ok, 0x00000000, '\0'},
        {"0e99999999999999999999999", ReadStatus::ok, 0x00000000, '\0'},
        {"1e-45", ReadStatus::ok, 0x00000001, '\0'},
        {"1.17549435e-38", ReadStatus::ok, 0x00800000, '\0'},
        // 2^-150 exactly is a tie between zero and the smallest subnormal: to even, zero.
        {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300"
         "743319094181060791015625e-46",
         ReadStatus::ok, 0x00000000, '\0'},
        {"-7.00649232162408535461864791644958065640130970938257885878534141944895541342930300"
         "743319094181060791015625000000000000000000000000000000000000000000000000000000000001e-46",
         ReadStatus::ok, 0x80000001, '\0'},
        // Exponents of any length saturate: just past 2^63 and 2^64, and 40 digits.
        {"1e9223372036854775807", ReadStatus::ok, kPlusInf, '\0'},
        {"1e9223372036854775808", ReadStatus::ok, kPlusInf, '\0'},
        {"1e18446744073709551616", ReadStatus::ok, kPlusInf, '\0'},
        {"1e18446744073709551617", ReadStatus::ok, kPlusInf, '\0'},
        {"-1e+1234567890123456789012345678901234567890", ReadStatus::ok, kMinusInf, '\0'},
        {"1e-9223372036854775808", ReadStatus::ok, 0x00000000, '\0'},
        {"-1e-18446744073709551617", ReadStatus::ok, 0x80000000, '\0'},
        {"1e-1234567890123456789012345678901234567890", ReadStatus::ok, 0x00000000, '\0'},
        {"0e18446744073709551617", ReadStatus::ok, 0x00000000, '\0'},
        {"1e0000000000000000000000000000000000000001", ReadStatus::ok, 0x41200000, '\0'},
        {"0.0000000000000000000000000000000000000001e9223372036854775808", ReadStatus::ok, kPlusInf,
         '\0'},
        {"1000000000000000000000000000000000000000.0e-18446744073709551617", ReadStatus::ok,
         0x00000000, '\0'},
        // Runs of zeros that an exponent brings back into range.
        {"0.00000000000000000000000000000000000000012e40", ReadStatus::ok, 0x3F99999A, '\0'},
        {"100000000000000000000000000000000000000000e-41", ReadStatus::ok, 0x3F800000, '\0'},
        {"abc y", ReadStatus::unreadable, 0, 'y'},
        {"- 5", ReadStatus::unreadable, 0, '5'},
        {". 5", ReadStatus::unreadable, 0, '5'},
        {"-.e5 5", ReadStatus::unreadable, 0, '5'},
        {",5 n", ReadStatus::unreadable, 0, 'n'},
        {"inf n", ReadStatus::unreadable, 0, 'n'},
        {"nan", ReadStatus::unreadable, 0, '\0'},
        {std::string_view("\0 5", 3), ReadStatus::unreadable, 0, '5'},
        {"", ReadStatus::end, 0, '\0'},
        {"\r\n", ReadStatus::end, 0, '\0'},
    };
    // One byte per read forces the general path; trailing blanks give the buffered fast path
    // room to take the token.
    const std::string padding(40, ' ');
    for (const std::size_t max_read : {std::size_t{1}, std::size_t{1} << 20, std::size_t{0}}) {
        for (const RealCase& k : cases) {
            const std::string text = std::string(k.input) + (max_read == 0 ? padding : "");
            testing::MemoryConsole console(text, max_read == 0 ? std::size_t{1} << 20 : max_read);
            Reader& reader = console.reader;
            const RealRead read = reader.read_real();
            EXPECT_EQ(read.status, k.status) << '"' << k.input << '"';
            if (k.status == ReadStatus::ok) {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(read.value), k.bits)
                    << '"' << k.input << '"';
            }
            EXPECT_EQ(left_over(reader), k.next) << '"' << k.input << '"';
        }
    }
}

// Produces `head`, then `count` copies of `fill`, then `tail`, without ever holding them.
// Random short tokens over the real grammar's alphabet, read whole from a full buffer (the fast
// path where it applies) and one byte per read (the general path): both must agree on the
// status, the bits and what is left.
TEST(ReaderReal, FastAndGeneralPathsAgree) {
    std::mt19937 rng(5);
    const std::string_view alphabet = "0123456789012345678901234567890.eE+-x";
    for (int i = 0; i < 200'000; ++i) {
        std::string token;
        const auto length = 1 + rng() % 14;
        for (std::size_t j = 0; j < length; ++j) {
            token += alphabet[rng() % alphabet.size()];
        }
        const std::string text = token + " z" + std::string(40, ' ');
        testing::MemoryConsole whole(text);
        testing::MemoryConsole bytes(text, 1);
        Reader& fast = whole.reader;
        Reader& general = bytes.reader;
        const RealRead a = fast.read_real();
        const RealRead b = general.read_real();
        ASSERT_EQ(a.status, b.status) << token;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(a.value), std::bit_cast<std::uint32_t>(b.value))
            << token;
        ASSERT_EQ(left_over(fast), left_over(general)) << token;
    }
}

// The length of the longest prefix of `text` that reads as a real: [+-], digits with an
// optional point (at least one digit), then an optional [eE][+-]digits.
std::size_t real_prefix(std::string_view text) {
    const auto digits_from = [&text](std::size_t i) {
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        return i;
    };
    const std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    std::size_t end = digits_from(start);
    bool any_digit = end > start;
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = end + 1;
        end = digits_from(fraction);
        any_digit = any_digit || end > fraction;
    }
    if (!any_digit) {
        return 0;
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        std::size_t e = end + 1;
        e += (e < text.size() && (text[e] == '+' || text[e] == '-')) ? 1 : 0;
        if (digits_from(e) > e) {
            end = digits_from(e);
        }
    }
    return end;
}

// Each of the 256 byte values just after a digit, the point, the 'e' and the exponent's first
// digit, then a digit: the reader takes exactly the prefix the grammar allows, whether the
// buffered fast path (padded) or the general path (one byte per read) reads it.
TEST(ReaderReal, StopsWhereTheGrammarEndsWhateverByteFollows) {
    const std::string padding(40, ' ');
    for (const std::string_view before : {"3", "3.", "3e", "3e1"}) {
        for (int byte = 0; byte < 256; ++byte) {
            const std::string token = std::string(before) + static_cast<char>(byte) + "5";
            const std::string number = token.substr(0, real_prefix(token));
            const float value = std::strtof(number.c_str(), nullptr);
            // What a read_word after it finds: the next byte that is not white space.
            const std::string rest = token.substr(number.size()) + " z";
            const char next = rest[rest.find_first_not_of(" \t\n\v\f\r")];
            for (const bool padded : {true, false}) {
                testing::MemoryConsole console(token + " z" + (padded ? padding : ""),
                                               padded ? std::size_t{1} << 20 : 1);
                const RealRead read = console.reader.read_real();
                ASSERT_EQ(read.status, ReadStatus::ok) << before << " then byte " << byte;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(read.value),
                          std::bit_cast<std::uint32_t>(value))
                    << before << " then byte " << byte << (padded ? ", padded" : "");
                EXPECT_EQ(left_over(console.reader), next)
                    << before << " then byte " << byte << (padded ? ", padded" : "");
            }
        }
    }
}

class RepeatInput final : public Input {
  public:
    RepeatInput(std::string head, char fill, std::size_t count, std::string tail)
        : text_{std::move(head), std::string(), std::move(tail)}, fill_(fill), count_(count) {}

    std::ptrdiff_t read(char* data, std::size_t size) override {
        while (part_ < 3) {
            const std::size_t length = part_ == 1 ? count_ : text_[part_].size();
            if (offset_ < length) {
                const std::size_t n = std::min(size, length - offset_);
                if (part_ == 1) {
                    std::memset(data, fill_, n);
                } else {
                    std::memcpy(data, text_[part_].data() + offset_, n);
                }
                offset_ += n;
                return static_cast<std::ptrdiff_t>(n);
            }
            ++part_;
            offset_ = 0;
        }
        return 0;
    }

  private:
    std::string text_[3];
    char fill_;
    std::size_t count_;
    int part_ = 0;
    std::size_t offset_ = 0;
};

constexpr std::size_t kHuge = std::size_t{64} << 20;

TEST(ReaderLongTokens, ReadsHugeTokensWhole) {
    StringOutput out;
    Writer writer(out);
    {
        RepeatInput in("", '0', kHuge, "1 y");
        Reader reader(in, writer);
        const IntRead part = reader.read_int();
        EXPECT_TRUE(part.in_range);
        EXPECT_EQ(part.value, 1);
        EXPECT_EQ(left_over(reader), 'y');
    }
    {
        // Beyond the kept digits only a dropped non-zero digit matters: it breaks the tie.
        RepeatInput in("16777217.", '0', kHuge, "1 y");
        Reader reader(in, writer);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(reader.read_real().value), 0x4B800001U);
        EXPECT_EQ(left_over(reader), 'y');
    }
    {
        RepeatInput in("0.", '0', kHuge, "25e67108866 y");
        Reader reader(in, writer);
        EXPECT_EQ(reader.read_real().value, 25.0F);
        EXPECT_EQ(left_over(reader), 'y');
    }
    {
        RepeatInput in("-1", '9', kHuge, " y");
        Reader reader(in, writer);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(reader.read_real().value), kMinusInf);
        EXPECT_EQ(left_over(reader), 'y');
    }
    {
        RepeatInput in("yes", 'x', std::size_t{256} << 20, " no");
        Reader reader(in, writer);
        EXPECT_EQ(reader.read_word().first, 'y');
        EXPECT_EQ(left_over(reader), 'n');
    }
    EXPECT_EQ(out.text, "");
}

struct FailingInput final : Input {
    std::ptrdiff_t read(char*, std::size_t) override { return -EIO; }
};

TEST(ReaderErrors, ReportsReadAndWriteFailures) {
    {
        StringOutput out;
        Writer writer(out);
        FailingInput in;
        Reader reader(in, writer);
        EXPECT_EQ(reader.read_word().status, ReadStatus::failed);
        EXPECT_EQ(reader.error(), EIO);
    }
    {
        StringOutput out;
        out.fail_after = 0;
        Writer writer(out);
        ChunkedInput in("5");
        Reader reader(in, writer);
        writer.put("prompt");
        // The prompt cannot go out, so the reader never waits for an answer to it.
        EXPECT_EQ(reader.read_int().status, ReadStatus::failed);
        EXPECT_EQ(writer.error(), ENOSPC);
    }
}

TEST(Writer, HoldsOutputUntilFullOrFlushed) {
    StringOutput out;
    Writer writer(out);
    const std::string block(1000, 'a');
    for (int i = 0; i < 65; ++i) {
        writer.put(block);
    }
    // 64 KiB hold 65 blocks only after one write.
    EXPECT_EQ(out.writes, 0U);
    writer.put(block);
    EXPECT_EQ(out.writes, 1U);
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(out.text, std::string(66'000, 'a'));

    const std::string big(200'000, 'b');
    writer.put("x");
    writer.put(big);
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(out.text, std::string(66'000, 'a') + "x" + big);
}

TEST(Writer, KeepsTheFirstErrorAndDropsTheRest) {
    StringOutput out;
    out.fail_after = 3;
    out.fail_errno = EPIPE;
    Writer writer(out);
    writer.put("hello");
    EXPECT_FALSE(writer.flush());
    writer.put("more");
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(writer.error(), EPIPE);
    EXPECT_EQ(out.text, "hel");
    EXPECT_EQ(out.writes, 1U);
}

}  // namespace
}  // namespace ratecalc
