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

}  // namespace
}  // namespace ratecalc
