// Tests of the dialogue in memory: what is visible before each wait, and failures of I/O.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_streams.h"

namespace ratecalc {
namespace {

using testing::ChunkedInput;
using testing::StringOutput;

// One line typed per wait, as at a console: each prompt must be out before its wait.
TEST(Dialogue, WritesEachPromptOutBeforeWaiting) {
    StringOutput out;
    ChunkedInput in({"2\n", "2\n", "-0.5\n", "\n", "10\n", "y\n", "3\n", "n\n"}, 1 << 20, &out);
    Writer writer(out);
    Reader reader(in, writer);
    EXPECT_EQ(run_dialogue(reader, writer), Outcome::finished);
    const std::string part = "\n\tPlease input part : ";
    const std::string more = "\n\tContinue(Y) or Exit(N)? : ";
    // The empty line leaves "input t = " open for a second wait.
    const std::vector<std::string> prompts = {
        part, "input nx = ", "input c = ", "input t = ", "input t = ", more, part, more};
    ASSERT_EQ(in.seen_before_read.size(), prompts.size());
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        EXPECT_TRUE(in.seen_before_read[i].ends_with(prompts[i])) << i;
    }
}

// Input already there, as from a pipe: the first read may block, so the banner goes out before
// it; after that one write for the rest of the session, not one per prompt.
TEST(Dialogue, DoesNotWritePerPromptWhenInputIsBuffered) {
    StringOutput out;
    ChunkedInput in("1 10 4 y 2 2 -0.5 10 y 3 y 1 abc 1 1 n\n");
    Writer writer(out);
    Reader reader(in, writer);
    EXPECT_EQ(run_dialogue(reader, writer), Outcome::finished);
    EXPECT_EQ(out.writes, 2U);
}

TEST(Dialogue, EndsAtEndOfInputWithALineEnd) {
    StringOutput out;
    ChunkedInput in("2 1");
    Writer writer(out);
    Reader reader(in, writer);
    EXPECT_EQ(run_dialogue(reader, writer), Outcome::input_ended);
    EXPECT_TRUE(out.text.ends_with("input nx = input c = \n")) << out.text;
}

// A dialogue whose output fails stops at its next read instead of running on.
TEST(Dialogue, StopsWhenOutputFails) {
    for (const std::size_t fail_after : {0, 200, 400}) {
        StringOutput out;
        out.fail_after = fail_after;
        ChunkedInput in({"3\n", "y\n", "3\n", "y\n", "3\n", "y\n", "3\n", "n\n"});
        Writer writer(out);
        Reader reader(in, writer);
        EXPECT_EQ(run_dialogue(reader, writer), Outcome::failed);
        EXPECT_EQ(writer.error(), ENOSPC);
        EXPECT_LT(in.seen_before_read.size(), 8U);
    }
}

}  // namespace
}  // namespace ratecalc
