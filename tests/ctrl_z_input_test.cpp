// Tests of the Ctrl-Z rule: the input ends at the first Ctrl-Z, for good.
#include "ctrl_z_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dialogue.h"
#include "memory_streams.h"

namespace ratecalc {
namespace {

using testing::ChunkedInput;
using testing::StringOutput;

// Fails every read with EIO.
class FailingInput final : public Input {
  public:
    std::ptrdiff_t read(char* /*data*/, std::size_t /*size*/) override { return -EIO; }
};

// Everything read until the first read that returns 0.
std::string read_all(Input& input) {
    std::string text;
    char buffer[64];
    for (std::ptrdiff_t n; (n = input.read(buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Each chunk is one console line as the C runtime's text mode hands it over: the Ctrl-Z comes
// with the rest of its line, and lines typed later come in later reads. At a console a read
// past the end would wait for one more line and eat it, so the lines after the Ctrl-Z's must
// stay unread however often the reader asks.
TEST(CtrlZInput, EndsForGoodAtTheFirstCtrlZ) {
    const struct {
        std::vector<std::string> lines;
        std::string read;
        std::string left;  // never read from the raw input
    } cases[] = {
        {{"1 10\n", "4 n\n"}, "1 10\n4 n\n", ""},
        {{"\x1a\n", "1 10 4 n\n"}, "", "1 10 4 n\n"},
        {{"1 10\n", "\x1a\n", "4 n\n"}, "1 10\n", "4 n\n"},
        {{"12\x1a\n", "4 n\n"}, "12", "4 n\n"},
        {{"1\x1a"
          "0 10\n",
          "4\n"},
         "1",
         "4\n"},
        {{"1 10 4\n", "\x1a\x1a\n", "\x1a\n", "y\n"}, "1 10 4\n", "\x1a\ny\n"},
        {{"\n", "\n", "\x1a"}, "\n\n", ""},
    };
    for (const auto& k : cases) {
        ChunkedInput raw(k.lines);
        CtrlZInput input(raw);
        EXPECT_EQ(read_all(input), k.read) << ::testing::PrintToString(k.lines);
        char byte = 0;
        EXPECT_EQ(input.read(&byte, 1), 0);
        EXPECT_EQ(input.read(&byte, 1), 0);
        EXPECT_EQ(raw.unread(), k.left) << ::testing::PrintToString(k.lines);
    }
}

TEST(CtrlZInput, PassesErrorsThrough) {
    FailingInput raw;
    CtrlZInput input(raw);
    char byte = 0;
    EXPECT_EQ(input.read(&byte, 1), -EIO);
}

// `1 10`, Ctrl-Z, Enter, `4 n` at a console: the program ends at "input t = ", with a line
// end closing that prompt, and never computes with the 4 typed after the end.
TEST(CtrlZInput, EndsTheDialogueWhereTheUserPressedIt) {
    const std::string more = "\n\tContinue(Y) or Exit(N)? : \n";
    const struct {
        std::vector<std::string> lines;
        std::string shows;  // somewhere in the output
        std::string tail;   // at its end
    } cases[] = {
        {{"1 10\x1a\n", "4 n\n"}, "input c = input t = \n", "input c = input t = \n"},
        {{"\x1a\n", "1 10 4 n\n"}, "Please input part : \n", "\n\tPlease input part : \n"},
        {{"1 10 4\n", "\x1a\n", "y\n", "3\n", "n\n"}, "is 2.50 ", more},
        {{"2 2 -0.5 1\x1a"
          "0\n",
          "n\n"},
         "output R = -c/(t*nx)is 0.25 ",
         more},
    };
    for (const auto& k : cases) {
        StringOutput out;
        ChunkedInput raw(k.lines);
        CtrlZInput input(raw);
        Writer writer(out);
        Reader reader(input, writer);
        EXPECT_EQ(run_dialogue(reader, writer), Outcome::input_ended);
        EXPECT_NE(out.text.find(k.shows), std::string::npos) << out.text;
        EXPECT_TRUE(out.text.ends_with(k.tail)) << out.text;
        EXPECT_EQ(out.text.find("Please type a number."), std::string::npos) << out.text;
    }
}

}  // namespace
}  // namespace ratecalc
