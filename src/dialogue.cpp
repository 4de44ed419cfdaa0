// The console dialogue: banner, passes of legend, part prompt, calculation and continuation.
#include "dialogue.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "calc.h"

namespace ratecalc {

namespace {

// The credits, kept together: the advisor and the teacher are one person, named alike.
#define RATECALC_AUTHOR "Amara Quillfeather"
#define RATECALC_CLASS "6/2"
#define RATECALC_ROLL "14"
#define RATECALC_STUDENT_ID "20931"
#define RATECALC_SCHOOL "Brookmere Valley"
#define RATECALC_ADVISOR "Tobias Wrenfield"

// Each fixed run of text is one block, written with one copy.
constexpr std::string_view kBanner =
    "Program of Pelmorin\n"
    "By Miss " RATECALC_AUTHOR
    "\n"
    "Class " RATECALC_CLASS " No." RATECALC_ROLL " ID" RATECALC_STUDENT_ID "\n" RATECALC_SCHOOL
    " School\n"
    "Advisor : Mr." RATECALC_ADVISOR
    "\n"
    "Teacher : Mr." RATECALC_ADVISOR
    "\n"
    "Please choose Type of changes \n";

// The part prompt opens every pass after the legend, and is repeated alone after a notice.
#define RATECALC_PART_PROMPT "\n\tPlease input part : "
constexpr std::string_view kPartPrompt = RATECALC_PART_PROMPT;
constexpr std::string_view kLegendAndPartPrompt =
    "R = Rate \n"
    "c = concentration \n"
    "t = time \n"
    "nx = mol x \n" RATECALC_PART_PROMPT;
#undef RATECALC_PART_PROMPT

// The separator and the continuation prompt close every pass; after a result line they
// follow its closing blank, in one block.
#define RATECALC_CLOSE_PASS                                    \
    "\n\t\t------------------------------------------------\n" \
    "\n\tContinue(Y) or Exit(N)? : "
constexpr std::string_view kClosePass = RATECALC_CLOSE_PASS;
constexpr std::string_view kCloseResultAndPass = " " RATECALC_CLOSE_PASS;
#undef RATECALC_CLOSE_PASS

constexpr std::string_view kNotANumber = "\tPlease type a number.\n";

constexpr std::string_view kPromptNx = "input nx = ";
constexpr std::string_view kPromptC = "input c = ";
constexpr std::string_view kPromptT = "input t = ";
constexpr std::string_view kResultPart1 = "output R = c/t is ";
constexpr std::string_view kResultPart2 = "output R = -c/(t*nx)is ";

#undef RATECALC_AUTHOR
#undef RATECALC_CLASS
#undef RATECALC_ROLL
#undef RATECALC_STUDENT_ID
#undef RATECALC_SCHOOL
#undef RATECALC_ADVISOR

// Why a dialogue step could not go on; empty while it can.
using Stop = std::optional<Outcome>;

Outcome stop_at(ReadStatus status, Writer& writer) {
    if (status == ReadStatus::end) {
        // Close the open prompt's line, as a shell expects of a program ended by Ctrl-D.
        writer.put("\n");
        return Outcome::input_ended;
    }
    return Outcome::failed;
}

// Prompts for a real until one is read. `prompt` goes out first and again after each
// unreadable token, so the user always sees what is asked.
Stop ask_real(Reader& reader, Writer& writer, std::string_view prompt, Quantity& value) {
    writer.put(prompt);
    for (;;) {
        const RealRead read = reader.read_real();
        if (read.status == ReadStatus::ok) {
            value = read.value;
            return std::nullopt;
        }
        if (read.status != ReadStatus::unreadable) {
            return stop_at(read.status, writer);
        }
        writer.put(kNotANumber);
        writer.put(prompt);
    }
}

// The result line, its closing blank, the separator and the continuation prompt, written in
// place.
void put_result_and_close(Writer& writer, std::string_view label, Quantity r) {
    char* out = writer.reserve(label.size() + kRateTextMax + kCloseResultAndPass.size());
    std::memcpy(out, label.data(), label.size());
    out = write_rate(r, out + label.size());
    std::memcpy(out, kCloseResultAndPass.data(), kCloseResultAndPass.size());
    writer.commit(out + kCloseResultAndPass.size());
}

Outcome finish(Writer& writer, Outcome outcome) {
    return writer.flush() ? outcome : Outcome::failed;
}

}  // namespace

Outcome run_dialogue(Reader& reader, Writer& writer) {
    // All of the dialogue's variables live for the whole run and carry over between passes.
    Quantity c = 0;
    Quantity t = 0;
    Quantity nx = 0;
    Quantity R = 0;  // NOLINT(readability-identifier-naming): the letter the legend explains
    char answer = 'Y';

    writer.put(kBanner);
    while (answer == 'Y' || answer == 'y') {
        writer.put(kLegendAndPartPrompt);
        IntRead part;
        for (;;) {
            part = reader.read_int();
            if (part.status != ReadStatus::unreadable) {
                break;
            }
            writer.put(kNotANumber);
            writer.put(kPartPrompt);
        }
        if (part.status != ReadStatus::ok) {
            return finish(writer, stop_at(part.status, writer));
        }

        // Out of range never matches 1 or 2, however its low bits look.
        if (part.in_range && part.value == 1) {
            Stop stop = ask_real(reader, writer, kPromptC, c);
            if (!stop) {
                stop = ask_real(reader, writer, kPromptT, t);
            }
            if (stop) {
                return finish(writer, *stop);
            }
            R = rate_part1(c, t);
            put_result_and_close(writer, kResultPart1, R);
        }
        if (part.in_range && part.value == 2) {
            Stop stop = ask_real(reader, writer, kPromptNx, nx);
            if (!stop) {
                stop = ask_real(reader, writer, kPromptC, c);
            }
            if (!stop) {
                stop = ask_real(reader, writer, kPromptT, t);
            }
            if (stop) {
                return finish(writer, *stop);
            }
            R = rate_part2(c, t, nx);
            put_result_and_close(writer, kResultPart2, R);
        }
        if (!part.in_range || (part.value != 1 && part.value != 2)) {
            writer.put(kClosePass);
        }
        const WordRead word = reader.read_word();
        if (word.status != ReadStatus::ok) {
            return finish(writer, stop_at(word.status, writer));
        }
        answer = word.first;
    }
    return finish(writer, Outcome::finished);
}

}  // namespace ratecalc
