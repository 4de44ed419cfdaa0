// Runs every transcript fixture (NAME.in gives NAME.out) through the program and the dialogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dialogue.h"
#include "memory_streams.h"
#include "process.h"

namespace ratecalc {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<fs::path> fixtures() {
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(RATECALC_TRANSCRIPTS)) {
        if (entry.path().extension() == ".in") {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

TEST(Transcripts, ProgramWritesExactlyTheFixture) {
    const auto inputs = fixtures();
    ASSERT_GE(inputs.size(), 5U);
    for (const fs::path& input : inputs) {
        fs::path expected = input;
        expected.replace_extension(".out");
        const testing::RunResult run = testing::run_ratecalc(slurp(input));
        EXPECT_EQ(run.exit_code, 0) << input;
        EXPECT_EQ(run.err, "") << input;
        EXPECT_EQ(run.out, testing::as_written(slurp(expected))) << input;
    }
}

// The same fixtures fed one byte per read: every token then straddles a refill.
TEST(Transcripts, DialogueIsIndependentOfHowInputArrives) {
    for (const fs::path& input : fixtures()) {
        fs::path expected = input;
        expected.replace_extension(".out");
        testing::StringOutput out;
        testing::ChunkedInput in(slurp(input), 1);
        Writer writer(out);
        Reader reader(in, writer);
        EXPECT_NE(run_dialogue(reader, writer), Outcome::failed) << input;
        EXPECT_EQ(out.text, slurp(expected)) << input;
    }
}

// Pipes left non-blocking by whoever started the program: reads find them empty and writes
// full, and the program must wait on both without losing or repeating a byte.
TEST(Transcripts, ProgramWaitsOnNonBlockingPipes) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: Windows pipes have no O_NONBLOCK";
#else
    const fs::path fixture = fs::path(RATECALC_TRANSCRIPTS) / "hard_sessions";
    const auto hard = testing::run_with_nonblocking_pipes(slurp(fixture.string() + ".in"), 5);
    EXPECT_EQ(hard.exit_code, 0);
    EXPECT_EQ(hard.err, "");
    EXPECT_EQ(hard.out, slurp(fixture.string() + ".out"));

    // Many passes, so that the output fills the pipe many times over.
    std::string passes;
    for (int i = 0; i < 6'000; ++i) {
        passes += "1 10 4 y 2 2 -0.5 10 y 3 y ";
    }
    passes += "n\n";
    const auto expected = testing::run_ratecalc(passes);
    ASSERT_EQ(expected.exit_code, 0);
    ASSERT_GT(expected.out.size(), std::size_t{2} << 20);
    const auto slow = testing::run_with_nonblocking_pipes(passes, 4096);
    EXPECT_EQ(slow.exit_code, 0);
    EXPECT_EQ(slow.err, "");
    EXPECT_EQ(slow.out.size(), expected.out.size());
    EXPECT_TRUE(slow.out == expected.out) << "the output differs, at the same length or not";
#endif
}

}  // namespace
}  // namespace ratecalc
