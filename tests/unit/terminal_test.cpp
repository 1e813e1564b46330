/*
 * Drives a Terminal one byte at a time through putChar and checks the resulting character grid,
 * cursor, current colours and escape-parser state. A table of parameterised cases feeds each input
 * to a fresh Terminal, then compares the cursor, the colours, chosen cells and trimmed row text.
 * Separate tests cover the initial state, scrolling with colours, clear() in the middle of a
 * sequence, the parser's state changes, and cursor bounds under every byte value. The helpers
 * build escape sequences, send them byte by byte, and read the row-major cells array.
 */
#include "machine/terminal.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvel {
namespace {

// "\x1b" followed by a hex digit would run together, so sequences are built.
std::string csi(const std::string& body) {
    return std::string("\x1b[") + body;
}
std::string esc(const std::string& rest) {
    return std::string("\x1b") + rest;
}

// Each byte goes through putChar on its own, so escape sequences are parsed across calls as a real
// byte stream. The uint8_t cast makes bytes above 0x7F arrive as 128 to 255, not as negative
// chars.
void feed(Terminal& t, const std::string& bytes) {
    for (char c : bytes)
        t.putChar(uint8_t(c));
}

// Cells are stored row-major in one flat array, so row 2, column 5 is index 2 * TerminalColumns +
// 5.
const TerminalCell& cellAt(const Terminal& t, int row, int column) {
    return t.cells[row * TerminalColumns + column];
}

// Builds the row from every column, then drops trailing spaces so that expectations list only
// written text.
std::string rowText(const Terminal& t, int row) {
    std::string text;
    for (int column = 0; column < TerminalColumns; ++column)
        text += char(cellAt(t, row, column).character);
    // For an all-blank row, find_last_not_of returns npos, and npos + 1 wraps to 0, so substr
    // gives "".
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Expected character and colours of one cell, by zero-based row and column.
struct CellCheck {
    int row, column;
    char character;
    uint8_t foreground, background;
};

// Expected row text after trimming, as rowText does. "" means the row is blank in any colours.
struct RowCheck {
    int row;
    std::string text;
};

// One byte stream for a fresh Terminal, with the expected cursor and current colours afterwards.
// Empty cells or rows vectors mean only the cursor and colours are checked.
struct TerminalCase {
    const char* name;
    std::string input;
    int cursorX, cursorY;
    uint8_t foreground, background;
    std::vector<CellCheck> cells;
    std::vector<RowCheck> rows;
};

// gtest calls this to show a failing parameter, printing just the case name instead of the raw
// input bytes.
void PrintTo(const TerminalCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminalStreamTest : public testing::TestWithParam<TerminalCase> {};

// Every case starts from a newly built Terminal, so cases cannot affect each other. Failure
// messages carry the row and column being checked.
TEST_P(TerminalStreamTest, LeavesExpectedGridCursorAndColours) {
    const TerminalCase& c = GetParam();
    Terminal t;
    feed(t, c.input);
    EXPECT_EQ(t.cursorX, c.cursorX);
    EXPECT_EQ(t.cursorY, c.cursorY);
    EXPECT_EQ(t.currentForeground, c.foreground);
    EXPECT_EQ(t.currentBackground, c.background);
    for (const CellCheck& cell : c.cells) {
        const TerminalCell& actual = cellAt(t, cell.row, cell.column);
        EXPECT_EQ(char(actual.character), cell.character)
            << "row " << cell.row << " column " << cell.column;
        EXPECT_EQ(actual.foreground, cell.foreground)
            << "row " << cell.row << " column " << cell.column;
        EXPECT_EQ(actual.background, cell.background)
            << "row " << cell.row << " column " << cell.column;
    }
    for (const RowCheck& row : c.rows)
        EXPECT_EQ(rowText(t, row.row), row.text) << "row " << row.row;
}

// Exactly one full row. After it the cursor has already wrapped to row 1, so a following CR LF
// moves to row 2 and leaves row 1 blank.
const std::string eightyX(80, 'x');

// Fields in order are: name, input, expected cursorX and cursorY, expected current foreground and
// background, cell checks, and row checks. Parameters accumulate in 32-bit signed values, so
// 4294967301 keeps 5, while 2147483648 turns negative and the row is limited to the top. Only
// eight parameters are kept, so in "0;0;0;0;0;0;0;3;2m" the eighth semicolon is ignored and "3"
// and "2" join as 32, which gives foreground 2. The last argument names each generated test after
// its case; gtest requires that name to contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bytes, TerminalStreamTest,
    testing::Values(
        TerminalCase{"printable",
                     "Hi!",
                     3,
                     0,
                     7,
                     0,
                     {{0, 0, 'H', 7, 0}, {0, 2, '!', 7, 0}, {0, 3, ' ', 7, 0}},
                     {}},
        TerminalCase{"wrapAfterColumn79",
                     std::string(79, 'a') + "Z",
                     0,
                     1,
                     7,
                     0,
                     {{0, 79, 'Z', 7, 0}},
                     {{1, ""}}},
        TerminalCase{"eightyThenCrLfLeavesBlankRow",
                     eightyX + "\r\nB",
                     1,
                     2,
                     7,
                     0,
                     {},
                     {{0, eightyX}, {1, ""}, {2, "B"}}},
        TerminalCase{"bottomRightScrollsAtOnce",
                     "TOP" + csi("2;1H") + "SECOND" + csi("25;80H") + "Q",
                     0,
                     24,
                     7,
                     0,
                     {{23, 79, 'Q', 7, 0}, {24, 0, ' ', 7, 0}},
                     {{0, "SECOND"}, {24, ""}}},
        TerminalCase{
            "bottomRightScrollBlankRowInCurrentColours",
            csi("31;44m") + csi("25;80H") + "Q",
            0,
            24,
            1,
            4,
            {{23, 79, 'Q', 1, 4}, {24, 0, ' ', 1, 4}, {24, 79, ' ', 1, 4}, {23, 0, ' ', 7, 0}},
            {}},
        TerminalCase{"backspaceAtColumn0", "\b", 0, 0, 7, 0, {{0, 0, ' ', 7, 0}}, {}},
        TerminalCase{"backspaceKeepsCharacter", "AB\b", 1, 0, 7, 0, {{0, 1, 'B', 7, 0}}, {}},
        TerminalCase{"backspaceThenOverwrite", "AB\bC", 2, 0, 7, 0, {}, {{0, "AC"}}},
        TerminalCase{"backspaceDoesNotLeaveRow", "\r\n\b", 0, 1, 7, 0, {}, {}},
        TerminalCase{"tabFrom0", "\t", 8, 0, 7, 0, {{0, 0, ' ', 7, 0}}, {}},
        TerminalCase{"tabFrom7", "1234567\t", 8, 0, 7, 0, {}, {}},
        TerminalCase{"tabFrom8", "12345678\t", 16, 0, 7, 0, {}, {}},
        TerminalCase{"tabFrom72WrapsToNextRow", csi("1;73H") + "\t", 0, 1, 7, 0, {}, {}},
        TerminalCase{"tabFrom79WrapsToNextRow", csi("3;80H") + "\t", 0, 3, 7, 0, {}, {}},
        TerminalCase{"tabOnLastRowScrolls",
                     csi("25;1H") + "A" + csi("25;75H") + "\t",
                     0,
                     24,
                     7,
                     0,
                     {{23, 0, 'A', 7, 0}},
                     {{24, ""}}},
        TerminalCase{"lineFeedKeepsColumn", "AB\nC", 3, 1, 7, 0, {{1, 2, 'C', 7, 0}}, {}},
        TerminalCase{"lineFeedOnRow24Scrolls",
                     csi("25;10H") + "X\n",
                     10,
                     24,
                     7,
                     0,
                     {{23, 9, 'X', 7, 0}},
                     {{24, ""}}},
        TerminalCase{"carriageReturn", "ABC\rD", 1, 0, 7, 0, {}, {{0, "DBC"}}},
        TerminalCase{"byte80ShowsQuestionMark", "\x80", 1, 0, 7, 0, {{0, 0, '?', 7, 0}}, {}},
        TerminalCase{"byte7FShowsQuestionMark", "\x7f", 1, 0, 7, 0, {{0, 0, '?', 7, 0}}, {}},
        TerminalCase{
            "byte00ShowsQuestionMark", std::string(1, '\0'), 1, 0, 7, 0, {{0, 0, '?', 7, 0}}, {}},
        TerminalCase{"otherControlsShowQuestionMarks",
                     "\x01\x06\x0b\x0e\x1a\x1c\x1f\xff",
                     8,
                     0,
                     7,
                     0,
                     {},
                     {{0, "????????"}}},
        TerminalCase{"questionMarkInCurrentColours",
                     csi("32;45m") + "\x80",
                     1,
                     0,
                     2,
                     5,
                     {{0, 0, '?', 2, 5}},
                     {}},
        TerminalCase{"bellShowsNothing", "\a", 0, 0, 7, 0, {{0, 0, ' ', 7, 0}}, {}},
        TerminalCase{"formFeedClears", "AB\r\nCD\x0c", 0, 0, 7, 0, {}, {{0, ""}, {1, ""}}},
        TerminalCase{"escapeThenOtherByteDropsIt", esc("cX"), 1, 0, 7, 0, {{0, 0, 'X', 7, 0}}, {}},
        TerminalCase{"secondEscapeDroppedSoBracketPrints",
                     esc(esc("[")),
                     1,
                     0,
                     7,
                     0,
                     {{0, 0, '[', 7, 0}},
                     {}},
        TerminalCase{"cursorPosition", csi("5;10H"), 9, 4, 7, 0, {}, {}},
        TerminalCase{"cursorPositionWithF", csi("5;10f"), 9, 4, 7, 0, {}, {}},
        TerminalCase{"cursorPositionLimited", csi("99;200H"), 79, 24, 7, 0, {}, {}},
        TerminalCase{"cursorHomeWithoutParameters", "AB" + csi("H"), 0, 0, 7, 0, {}, {{0, "AB"}}},
        TerminalCase{"cursorZeroZero", csi("3;3H") + csi("0;0H"), 0, 0, 7, 0, {}, {}},
        TerminalCase{"cursorRowOnly", csi("7H"), 0, 6, 7, 0, {}, {}},
        TerminalCase{"leadingSemicolonFillsRow", csi(";5H"), 0, 4, 7, 0, {}, {}},
        TerminalCase{"cursorThenText",
                     csi("2;3H") + "ok",
                     4,
                     1,
                     7,
                     0,
                     {{1, 2, 'o', 7, 0}, {1, 3, 'k', 7, 0}},
                     {}},
        TerminalCase{
            "eraseDisplayParameter1DoesNothing", "AB" + csi("1J"), 2, 0, 7, 0, {}, {{0, "AB"}}},
        TerminalCase{
            "eraseDisplayParameter0DoesNothing", "AB" + csi("0J"), 2, 0, 7, 0, {}, {{0, "AB"}}},
        TerminalCase{"eraseDisplayWithoutParameter",
                     "AB\r\nCD" + csi("J"),
                     0,
                     0,
                     7,
                     0,
                     {},
                     {{0, ""}, {1, ""}}},
        TerminalCase{"eraseDisplay2", "AB\r\nCD" + csi("2J"), 0, 0, 7, 0, {}, {{0, ""}, {1, ""}}},
        TerminalCase{"eraseDisplayKeepsColours",
                     csi("33;41m") + "AB" + csi("2J"),
                     0,
                     0,
                     3,
                     1,
                     {{0, 0, ' ', 3, 1}, {24, 79, ' ', 3, 1}},
                     {}},
        TerminalCase{"eraseLineFromCursor",
                     "ABCDEF" + csi("1;3H") + csi("K"),
                     2,
                     0,
                     7,
                     0,
                     {{0, 2, ' ', 7, 0}, {0, 79, ' ', 7, 0}},
                     {{0, "AB"}}},
        TerminalCase{"eraseLineIgnoresParameters",
                     "ABCDEF" + csi("1;3H") + csi("2K"),
                     2,
                     0,
                     7,
                     0,
                     {},
                     {{0, "AB"}}},
        TerminalCase{"eraseLineInCurrentColours",
                     "ABCDEF\r\nG" + csi("1;5H") + csi("34;42m") + csi("K"),
                     4,
                     0,
                     4,
                     2,
                     {{0, 3, 'D', 7, 0}, {0, 4, ' ', 4, 2}, {0, 79, ' ', 4, 2}, {1, 0, 'G', 7, 0}},
                     {}},
        TerminalCase{"sgrIgnoresBoldSelectsRed", csi("1;31m"), 0, 0, 1, 0, {}, {}},
        TerminalCase{"sgrBrightForegroundAndBackground", csi("97;44m"), 0, 0, 15, 4, {}, {}},
        TerminalCase{"sgrZeroAfterColour", csi("31;0m"), 0, 0, 7, 0, {}, {}},
        TerminalCase{"sgrUnknownValueIgnored", csi("32;45m") + csi("100m"), 0, 0, 2, 5, {}, {}},
        TerminalCase{"sgrNeighboursOfRangesIgnored",
                     csi("32;45m") + csi("29;38;39;48;49;89;98m"),
                     0,
                     0,
                     2,
                     5,
                     {},
                     {}},
        TerminalCase{"sgrRangeEnds",
                     csi("30;47m") + "a" + csi("37;40m") + "b" + csi("90m") + "c",
                     3,
                     0,
                     8,
                     0,
                     {{0, 0, 'a', 0, 7}, {0, 1, 'b', 7, 0}, {0, 2, 'c', 8, 0}},
                     {}},
        TerminalCase{"sgrWithoutParametersResets", csi("32;45m") + csi("m"), 0, 0, 7, 0, {}, {}},
        TerminalCase{"existingCellsKeepColours",
                     "A" + csi("31m") + "B",
                     2,
                     0,
                     1,
                     0,
                     {{0, 0, 'A', 7, 0}, {0, 1, 'B', 1, 0}},
                     {}},
        TerminalCase{"eighthSemicolonIgnored", csi("0;0;0;0;0;0;0;3;2m"), 0, 0, 2, 0, {}, {}},
        TerminalCase{"ninthParameterCannotStart", csi("1;1;1;1;1;1;1;1;31m"), 0, 0, 7, 0, {}, {}},
        TerminalCase{"unknownFinalByteEndsSequence", csi("3A") + "XY", 2, 0, 7, 0, {}, {{0, "XY"}}},
        TerminalCase{"carriageReturnInsideSequenceDropped",
                     "AB" + csi("3\r") + "C",
                     3,
                     0,
                     7,
                     0,
                     {},
                     {{0, "ABC"}}},
        TerminalCase{
            "lineFeedInsideSequenceDropped", csi("\n") + "Z", 1, 0, 7, 0, {{0, 0, 'Z', 7, 0}}, {}},
        TerminalCase{
            "escapeInsideSequenceDropped", csi("5") + esc("[m"), 2, 0, 7, 0, {}, {{0, "[m"}}},
        TerminalCase{"parameterWrapsIn32Bits", csi("4294967301;4294967306H"), 9, 4, 7, 0, {}, {}},
        TerminalCase{"parameterWrapsToMostNegative",
                     csi("10;10H") + csi("2147483648;5H"),
                     4,
                     0,
                     7,
                     0,
                     {},
                     {}},
        TerminalCase{"parameterWrapsToNegative",
                     csi("10;10H") + csi("2147483649;2147483650H"),
                     0,
                     0,
                     7,
                     0,
                     {},
                     {}},
        TerminalCase{"longParameterWrapsPositive", csi("99999999999H"), 0, 24, 7, 0, {}, {}},
        TerminalCase{"colourParameterWraps", csi("4294967327m"), 0, 0, 1, 0, {}, {}}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return std::string(info.param.name); });

// ASSERT stops at the first wrong cell instead of reporting every cell of the grid.
TEST(TerminalTest, StartsBlankInLightGreyOnBlack) {
    Terminal t;
    for (const TerminalCell& cell : t.cells) {
        ASSERT_EQ(cell.character, ' ');
        ASSERT_EQ(cell.foreground, 7);
        ASSERT_EQ(cell.background, 0);
    }
    EXPECT_EQ(t.cursorX, 0);
    EXPECT_EQ(t.cursorY, 0);
    EXPECT_EQ(t.currentForeground, 7);
    EXPECT_EQ(t.currentBackground, 0);
    // Besides the grid, the parser must start idle with no parameters collected.
    EXPECT_EQ(t.escapeState, Normal);
    EXPECT_EQ(t.paramCount, 0);
    for (int32_t p : t.params)
        EXPECT_EQ(p, 0);
}

// Row r is written in foreground 1 + r % 5 on background r % 5; for example, "31;40m" gives 1 on 0
// for row 0. The last row gets only 79 characters, so the cursor waits at column 79 without
// scrolling.
TEST(TerminalTest, ScrollMovesEveryRowWithItsColours) {
    Terminal t;
    const char* colours[] = {"31;40m", "32;41m", "33;42m", "34;43m", "35;44m"};
    for (int row = 0; row < TerminalRows; ++row) {
        feed(t, csi(colours[row % 5]));
        feed(t, std::string(row == TerminalRows - 1 ? 79 : 80, char('A' + row)));
    }
    ASSERT_EQ(t.cursorX, 79);
    ASSERT_EQ(t.cursorY, 24);
    // Writing '!' fills the bottom-right cell and scrolls at once. The '!' moves to row 23, column
    // 79, and the new bottom row is blank in the colours current at that moment, 6 on 6.
    feed(t, csi("36;46m") + "!");
    EXPECT_EQ(t.cursorX, 0);
    EXPECT_EQ(t.cursorY, 24);
    for (int row = 0; row < TerminalRows - 1; ++row) {
        // Each row moved up by one. For example, row 0 now holds former row 1: 'B' in 2 on 1.
        int source = row + 1;
        uint8_t foreground = uint8_t(1 + source % 5);
        uint8_t background = uint8_t(source % 5);
        // Stops before the last column, because row 23's last cell now holds the '!'.
        for (int column = 0; column < TerminalColumns - 1; ++column) {
            const TerminalCell& cell = cellAt(t, row, column);
            ASSERT_EQ(cell.character, 'A' + source) << row << "," << column;
            ASSERT_EQ(cell.foreground, foreground) << row << "," << column;
            ASSERT_EQ(cell.background, background) << row << "," << column;
        }
    }
    EXPECT_EQ(cellAt(t, 23, 79).character, '!');
    EXPECT_EQ(cellAt(t, 23, 79).foreground, 6);
    for (int column = 0; column < TerminalColumns; ++column) {
        const TerminalCell& cell = cellAt(t, 24, column);
        EXPECT_EQ(cell.character, ' ');
        EXPECT_EQ(cell.foreground, 6);
        EXPECT_EQ(cell.background, 6);
    }
}

// The pending "ESC[3" outlives clear(). The grid is blanked in the current 5 on 3 and the cursor
// goes home, but the parser stays in ReadingParameters. So "1m" completes 31m, turning the
// foreground to 1 while the background stays 3.
TEST(TerminalTest, ClearKeepsColoursAndAnUnfinishedSequence) {
    Terminal t;
    feed(t, csi("35;43m") + "text" + csi("3"));
    t.clear();
    EXPECT_EQ(t.cursorX, 0);
    EXPECT_EQ(t.cursorY, 0);
    EXPECT_EQ(rowText(t, 0), "");
    EXPECT_EQ(cellAt(t, 12, 40).foreground, 5);
    EXPECT_EQ(cellAt(t, 12, 40).background, 3);
    EXPECT_EQ(t.escapeState, ReadingParameters);
    feed(t, "1mA");
    EXPECT_EQ(cellAt(t, 0, 0).character, 'A');
    EXPECT_EQ(cellAt(t, 0, 0).foreground, 1);
    EXPECT_EQ(cellAt(t, 0, 0).background, 3);
}

// ESC moves to EscapeSeen, '[' to ReadingParameters with no parameters, digits accumulate into
// params separated by ';', and an unhandled final byte such as 'q' returns to Normal.
TEST(TerminalTest, ParserStatesFollowTheBytes) {
    Terminal t;
    t.putChar(0x1B);
    EXPECT_EQ(t.escapeState, EscapeSeen);
    t.putChar('[');
    EXPECT_EQ(t.escapeState, ReadingParameters);
    EXPECT_EQ(t.paramCount, 0);
    feed(t, "12;34");
    EXPECT_EQ(t.escapeState, ReadingParameters);
    EXPECT_EQ(t.paramCount, 2);
    EXPECT_EQ(t.params[0], 12);
    EXPECT_EQ(t.params[1], 34);
    t.putChar('q');
    EXPECT_EQ(t.escapeState, Normal);
    // A new sequence starts parameter 1 from 0 again.
    feed(t, csi("7"));
    EXPECT_EQ(t.params[0], 7);
    EXPECT_EQ(t.paramCount, 1);
}

// Since 37 is odd, i * 37 taken as a byte runs through all 256 values every 256 steps. The stream
// therefore mixes text, controls, escapes and digits, and covers the grid about three times. The
// cursor must be inside the grid after every single byte.
TEST(TerminalTest, WritingEveryCellKeepsCursorInRange) {
    Terminal t;
    for (int i = 0; i < 3 * TerminalColumns * TerminalRows + 17; ++i) {
        t.putChar(uint8_t(i * 37));
        ASSERT_GE(t.cursorX, 0);
        ASSERT_LT(t.cursorX, TerminalColumns);
        ASSERT_GE(t.cursorY, 0);
        ASSERT_LT(t.cursorY, TerminalRows);
    }
}

} // namespace
} // namespace corvel
