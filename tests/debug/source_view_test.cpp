/*
 * Tests SourceView, which maps the client's source paths and lines to code addresses, over the C
 * example's debug info loaded from the files beside its hex file. Each test calls breakpointPlace
 * with the absolute path a client would send, then checks the result against info.lines looked up
 * by address.
 */
#include "debuginfo/source_view.h"
#include "debug_test_support.h"

#include <gtest/gtest.h>

namespace corvel::debug {
namespace {

// The C example as a debugger without source folders sees it: its .cdb names
// notes.c without a folder, and the client sends the path it has open.
struct CExample : ::testing::Test {
    void SetUp() override {
        BesideResult result =
            loadDebugFilesBeside(std::string(CORVEL_EXAMPLES_BUILD) + "/notes.hex", info);
        // The message indexes errors[0] without risk, because gtest builds it only when the
        // assertion fails, and that is when errors has an entry.
        ASSERT_TRUE(result.errors.empty()) << result.errors[0].text();
    }
    DebugInfo info;
    std::string source = std::string(CORVEL_EXAMPLES_SOURCE) + "/c/notes.c";
};

TEST_F(CExample, ABreakpointOnALineWithoutCodeMovesToTheNextLineWithCode) {
    SourceView view(info);
    struct Case {
        const char* requested; // text on the line the client asks for
        const char* placed;    // text on the line the breakpoint goes to
    } cases[] = {
        {"list_lines();", "list_lines();"},
        {"/* Reads a line with echo", "static unsigned char read_line"},
        {"++tally.stored;", "++tally.stored;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        // The second case asks for a comment line, so the breakpoint is expected to move to the
        // function heading that follows it.
        auto place = view.breakpointPlace(source, test::lineContaining(source, c.requested));
        ASSERT_TRUE(place);
        EXPECT_EQ(place->line, test::lineContaining(source, c.placed));
        ASSERT_FALSE(place->addresses.empty());
        // Looking the first address back up shows that the placed line owns that code, not just
        // that the line numbers match.
        auto back = info.lines.find(place->addresses[0]);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->line, place->line);
    }
    EXPECT_FALSE(view.breakpointPlace("/elsewhere/other.c", 10));
}

TEST_F(CExample, FramesNameTheFileByThePathTheClientUsed) {
    SourceView view(info);
    auto place = view.breakpointPlace(source, test::lineContaining(source, "list_lines();"));
    ASSERT_TRUE(place);
    auto line = info.lines.find(place->addresses[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->file, "notes.c") << "found in no folder: the name as the .cdb wrote it";
    // The breakpointPlace call above gave this view the client's path for notes.c, so clientPath
    // now returns that path.
    EXPECT_EQ(view.clientPath(line->file), source);
    EXPECT_EQ(SourceView(info).clientPath(line->file), "notes.c") << "before the client named it";
}

TEST_F(CExample, AStepByLineEndsAtTheStartOfAnotherLine) {
    SourceView view(info);
    auto call = view.breakpointPlace(source, test::lineContaining(source, "list_lines();"));
    auto next = view.breakpointPlace(
        source, test::lineContaining(source, "} else if (strcmp(input, \"clear\")"));
    ASSERT_TRUE(call && next);
    auto from = info.lines.rangeAt(call->addresses[0]);
    ASSERT_TRUE(from);
    // endsLineStep is true only at the start of a line range other than the one the step began in;
    // the start of the same range, or any address inside a range, does not end it.
    EXPECT_FALSE(view.endsLineStep(from, from->start)) << "still the same line";
    EXPECT_FALSE(view.endsLineStep(from, uint16_t(from->start + 1))) << "inside the line";
    EXPECT_TRUE(view.endsLineStep(from, next->addresses[0]));
    auto nextRange = info.lines.rangeAt(next->addresses[0]);
    // The next range must be at least two bytes long, or start + 1 would not fall inside it.
    ASSERT_TRUE(nextRange && nextRange->end > uint32_t(nextRange->start + 1));
    EXPECT_FALSE(view.endsLineStep(from, uint16_t(nextRange->start + 1)))
        << "a return into the middle of a line goes on to the next start";
    EXPECT_TRUE(view.endsLineStep(std::nullopt, from->start));
    EXPECT_FALSE(view.endsLineStep(std::nullopt, 0x7000)) << "no code of any line there";
}

} // namespace
} // namespace corvel::debug
