/*
 * Covers the path from key presses to bytes in keyQueue. keyBytes turns one KeyDown into the bytes
 * it sends, or marks it as a paste or as a key that takes the next typed character. collectInput
 * walks a poll's key-downs in order and pulls typed characters and clipboard text through the
 * poll's callbacks. pasteText turns UTF-8 text into Latin-1 bytes with 13 for each line end.
 * KeyRepeat counts repeats from the time a key has been held, TrackedModifier decides for each
 * key-down whether a modifier applies, and the fixture calls restoreStartState before and after
 * every test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/keyboard_input.h"
#include "machine/machine.h"
#include "machine/ports.h"

namespace corvel {
namespace {

// Copies keyQueue into a vector so that whole contents can be compared with EXPECT_EQ.
std::vector<uint8_t> queued() {
    return std::vector<uint8_t>(keyQueue.begin(), keyQueue.end());
}

class KeyboardInput : public ::testing::Test {
protected:
    void SetUp() override { restoreStartState(); }
    void TearDown() override { restoreStartState(); }

    // One poll with these key-downs, this typed text and clipboard.
    void poll(const std::vector<KeyDown>& keys, const std::vector<int>& typed,
              const std::string& clipboard = "") {
        // A 0 ends the typed text. nextCharPressed hands out the characters and then the 0,
        // advancing next each time; after that it returns 0 without advancing. charactersRead
        // takes next once collectInput returns, so eight typed characters read in full give 9.
        std::vector<int> text = typed;
        text.push_back(0);
        size_t next = 0;
        KeyboardPoll poll;
        poll.keysDown = keys;
        poll.nextCharPressed = [&] { return next < text.size() ? text[next++] : 0; };
        // Counts each clipboard read. The view points into clipboard, which lives only for this
        // call of poll.
        poll.clipboardText = [&] {
            ++clipboardReads;
            return std::string_view(clipboard);
        };
        collectInput(poll);
        charactersRead = next;
    }
    int clipboardReads = 0;
    size_t charactersRead = 0;
};

// A letter of 0 gives a printable key with no letter, which is how Ctrl+digit is made.
KeyDown printable(char letter = 0) {
    return KeyDown{.key = Key::Printable, .letter = letter};
}
KeyDown ctrl(char letter, bool shift = false) {
    return KeyDown{.key = Key::Printable, .letter = letter, .ctrl = true, .shift = shift};
}
KeyDown plain(Key key) {
    return KeyDown{.key = key};
}

// A printable key sends no bytes but takes the next typed character, unless it is a repeat or has
// Ctrl without Alt. Ctrl with a letter sends its control code even with Shift, except
// Ctrl+Shift+V, which pastes. Shift+Insert also pastes. A held paste key and Ctrl+Shift+Insert do
// nothing.
TEST(KeyBytes, EveryKeyAndCombination) {
    struct Case {
        const char* name;
        KeyDown key;
        std::vector<uint8_t> bytes;
        bool paste = false;
        bool takesTypedCharacter = false;
    };
    const Case cases[] = {
        {"Enter", plain(Key::Enter), {13}},
        {"Backspace", plain(Key::Backspace), {8}},
        {"Tab", plain(Key::Tab), {9}},
        {"Delete", plain(Key::Delete), {127}},
        {"Up", plain(Key::Up), {0x1B, '[', 'A'}},
        {"Down", plain(Key::Down), {0x1B, '[', 'B'}},
        {"Right", plain(Key::Right), {0x1B, '[', 'C'}},
        {"Left", plain(Key::Left), {0x1B, '[', 'D'}},
        {"held Enter", KeyDown{.key = Key::Enter, .repeat = true}, {13}},
        {"held Backspace", KeyDown{.key = Key::Backspace, .repeat = true}, {8}},
        {"Escape, F-keys", plain(Key::Other), {}},
        {"Insert alone", plain(Key::Insert), {}},
        {"a letter", printable('Q'), {}, false, true},
        {"Shift+letter",
         KeyDown{.key = Key::Printable, .letter = 'Q', .shift = true},
         {},
         false,
         true},
        {"held letter (repeats come as text)",
         KeyDown{.key = Key::Printable, .letter = 'Q', .repeat = true},
         {}},
        {"Ctrl+A", ctrl('A'), {1}},
        {"Ctrl+D", ctrl('D'), {4}},
        {"Ctrl+Z", ctrl('Z'), {26}},
        {"Ctrl+V", ctrl('V'), {22}},
        {"held Ctrl+D",
         KeyDown{.key = Key::Printable, .letter = 'D', .ctrl = true, .repeat = true},
         {4}},
        {"Ctrl+Shift+A", ctrl('A', true), {1}},
        {"Ctrl+digit", ctrl(0), {}},
        {"AltGr (Ctrl+Alt) types",
         KeyDown{.key = Key::Printable, .letter = 'Q', .ctrl = true, .alt = true},
         {},
         false,
         true},
        {"Ctrl+Shift+V", ctrl('V', true), {}, true},
        {"Shift+Insert", KeyDown{.key = Key::Insert, .shift = true}, {}, true},
        {"held Ctrl+Shift+V pastes once",
         KeyDown{.key = Key::Printable, .letter = 'V', .ctrl = true, .shift = true, .repeat = true},
         {}},
        {"held Shift+Insert pastes once",
         KeyDown{.key = Key::Insert, .shift = true, .repeat = true},
         {}},
        {"Ctrl+Shift+Insert", KeyDown{.key = Key::Insert, .ctrl = true, .shift = true}, {}},
        {"Ctrl+Enter", KeyDown{.key = Key::Enter, .ctrl = true}, {13}},
    };
    for (const Case& c : cases) {
        const KeyBytes result = keyBytes(c.key);
        EXPECT_EQ(std::vector<uint8_t>(result.bytes, result.bytes + result.count), c.bytes)
            << c.name;
        EXPECT_EQ(result.paste, c.paste) << c.name;
        EXPECT_EQ(result.takesTypedCharacter, c.takesTypedCharacter) << c.name;
    }
    // Ctrl with each letter sends one byte, letter - 'A' + 1: 'A' gives 1, 'D' gives 4 and 'Z'
    // gives 26.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const KeyBytes result = keyBytes(ctrl(letter));
        ASSERT_EQ(result.count, 1) << letter;
        EXPECT_EQ(result.bytes[0], letter - 'A' + 1) << letter;
    }
}

TEST_F(KeyboardInput, KeysAndTextKeepTheOrderTheyWerePressedIn) {
    // 'z' is queued before the poll and stays first.
    pushKey('z');
    // a, Enter, b, Ctrl+D, Tab, Left, c typed within one frame: the key-downs
    // and the text come in separate queues.
    poll({printable('A'), plain(Key::Enter), printable('B'), ctrl('D'), plain(Key::Tab),
          plain(Key::Left), printable('C')},
         {'a', 'b', 'c'});
    // Each key-down adds its bytes in press order, and each letter takes the next typed character.
    // A takes 'a', Enter adds 13, B takes 'b', Ctrl+D adds 4, Tab adds 9, Left adds ESC [ D, and C
    // takes 'c'.
    EXPECT_EQ(queued(), (std::vector<uint8_t>{'z', 'a', 13, 'b', 4, 9, 0x1B, '[', 'D', 'c'}));
    EXPECT_EQ(clipboardReads, 0);
}

TEST_F(KeyboardInput, TextWithoutKeyDownsFollowsAndOnlyLatin1IsKept) {
    // Repeats of a held letter and characters of unknown keys have no key-down.
    poll({printable('X'), plain(Key::Backspace)},
         {'x', 0x263A, 0xFF, 0x100, 0xE9, ' ', 0x1F600, 'x'});
    // X takes 'x' and Backspace adds 8. The rest of the text has no key-down and follows in order.
    // Characters above 0xFF are dropped: 0x263A, 0x100 and 0x1F600 vanish, while 0xFF and 0xE9
    // stay.
    EXPECT_EQ(queued(), (std::vector<uint8_t>{'x', 8, 0xFF, 0xE9, ' ', 'x'}));
    EXPECT_EQ(charactersRead, 9u) << "characters are read until the first 0";
}

TEST_F(KeyboardInput, AKeyWhoseTextNeverCameTakesNothingLater) {
    // A dead key: a key-down with no text; the bytes still come out in order.
    poll({printable('A'), printable('B'), plain(Key::Enter)}, {'b'});
    // The one typed 'b' is queued once, before Enter's 13. No byte stands for the key whose text
    // never came.
    EXPECT_EQ(queued(), (std::vector<uint8_t>{'b', 13}));
}

TEST_F(KeyboardInput, PasteQueuesTheClipboardWhereThePasteKeyWasPressed) {
    poll({printable('X'), ctrl('V', true), plain(Key::Enter)}, {'x'},
         "h\xC3\xA9llo\r\nw\xE2\x98\xBAo\nend\r");
    // The clipboard goes where Ctrl+Shift+V sits, after 'x' and before Enter's 13. C3 A9 becomes
    // 0xE9; CR LF, LF and a final CR each become 13; the three-byte sequence E2 98 BA is dropped.
    EXPECT_EQ(queued(), (std::vector<uint8_t>{'x', 'h', 0xE9, 'l', 'l', 'o', 13, 'w', 'o', 13, 'e',
                                              'n', 'd', 13, 13}));
    EXPECT_EQ(clipboardReads, 1);
    // The queue is cleared so that the Shift+Insert paste is checked on its own. The read count
    // goes on from the first paste.
    keyQueue.clear();
    poll({KeyDown{.key = Key::Insert, .shift = true}}, {}, "ok");
    EXPECT_EQ(queued(), (std::vector<uint8_t>{'o', 'k'}));
    EXPECT_EQ(clipboardReads, 2);
}

// CR LF, LF and CR each give one 13, but LF followed by CR is two line ends. A malformed sequence
// is dropped whole. Overlong forms, stray continuation bytes, a lead byte with no continuation,
// and 0xFF 0xFE all leave only the ASCII around them.
TEST_F(KeyboardInput, PastedTextLineEndsAndMalformedBytes) {
    struct Case {
        std::string text;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"a\r\nb", {'a', 13, 'b'}},
        {"a\nb", {'a', 13, 'b'}},
        {"a\rb", {'a', 13, 'b'}},
        {"a\n\rb", {'a', 13, 13, 'b'}},
        {"a\r\n\r\nb", {'a', 13, 13, 'b'}},
        {"\r\n", {13}},
        {"\t1\x7F", {9, '1', 0x7F}},
        {"\xC3\xBF\xC4\x80", {0xFF}}, // U+00FF kept, U+0100 dropped
        {"\xC2\xA0x", {0xA0, 'x'}},   // no-break space
        {"\xF0\x9F\x98\x80!", {'!'}}, // emoji dropped
        {"\xC0\x80x", {'x'}},         // overlong NUL: both bytes stray
        {"\x80\xBFx", {'x'}},
        {"\xE0\x81\x81x", {'x'}},                     // overlong 'A' in three bytes
        {"\xF0\x80\x81\x81x", {'x'}},                 // and in four         // lone continuation bytes
        {"x\xC3", {'x'}},             // sequence cut off at the end
        {"\xC3x", {'x'}},             // lead byte without its continuation
        {"\xFF\xFEy", {'y'}},
        {std::string("a\0b", 3), {'a', 'b'}}, // NUL is no key
        {"", {}},
    };
    for (const Case& c : cases) {
        // pasteText adds to keyQueue, so each case starts from an empty queue.
        keyQueue.clear();
        pasteText(c.text);
        EXPECT_EQ(queued(), c.expected) << testing::PrintToString(c.text);
    }
}

// 20000 letters all reach the queue, in order.
TEST_F(KeyboardInput, ALongPasteLosesNothing) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += char('a' + i % 26);
    pasteText(text);
    ASSERT_EQ(keyQueue.size(), text.size());
    for (size_t i = 0; i < text.size(); ++i)
        ASSERT_EQ(keyQueue[i], uint8_t(text[i])) << i;
}

// update gets whether the key went down this poll, whether it is held, and the time in seconds. It
// returns the repeats due since the previous poll. The counts fit a 0.5 s delay and 30 repeats a
// second from the press. By 1.51 s, repeats fall at 0.5 + k/30 for k from 0 to 30, 31 in all; two
// were already given, leaving 29. From 10.0 to 12.0, k runs from 0 to 45, giving 46.
TEST(KeyRepeatTiming, RepeatsFollowTheTimeHeldNotThePolls) {
    struct Poll {
        bool wentDown, held;
        double time;
        int repeats;
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
    };
    const Case cases[] = {
        {"held: nothing before the delay, then 30 a second",
         {{true, true, 0.0, 0},
          {false, true, 0.25, 0},
          {false, true, 0.49, 0},
          {false, true, 0.5, 1},
          {false, true, 0.51, 0},
          {false, true, 0.55, 1},
          {false, true, 1.51, 29}}},
        {"a slow poll gets every repeat it covered",
         {{true, true, 10.0, 0}, {false, true, 12.0, 46}}},
        {"a short tap never repeats",
         {{true, false, 0.0, 0}, {false, false, 1.0, 0}, {false, false, 2.0, 0}}},
        {"release restarts the delay",
         {{true, true, 0.0, 0},
          {false, true, 0.52, 1},
          {false, false, 0.7, 0},
          {true, true, 0.8, 0},
          {false, true, 1.2, 0},
          {false, true, 1.31, 1}}},
        {"pressed again within one poll restarts the delay",
         {{true, true, 0.0, 0},
          {false, true, 0.52, 1},
          {true, true, 0.7, 0},
          {false, true, 1.1, 0},
          {false, true, 1.21, 1}}},
        {"held since before the first poll counts from that poll",
         {{false, true, 3.0, 0}, {false, true, 3.49, 0}, {false, true, 3.51, 1}}},
    };
    for (const Case& c : cases) {
        KeyRepeat repeat;
        for (size_t i = 0; i < c.polls.size(); ++i) {
            const Poll& p = c.polls[i];
            EXPECT_EQ(repeat.update(p.wentDown, p.held, p.time), p.repeats)
                << c.name << ", poll " << i;
        }
    }
}

// startPoll gets whether the modifier is down when the poll looks, pressed marks its key-down in
// the queue, and appliesToKey answers for each other key-down. While the modifier is down at the
// poll, it applies to every key after its press. When it is up, it applies to at most one key
// after its last press, and to none if a key already took it.
TEST(TrackedModifierOrder, AppliesFromItsKeyDownAndOnlyOnceWhenReleasedBeforeThePollLooked) {
    // Each poll: whether the modifier is down when the poll looks, then its
    // queue: 'm' the modifier's key-down, 'k' another key-down.
    struct Poll {
        bool heldNow;
        const char* events;
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        std::vector<bool> applies; // for every 'k', all polls in a row
    };
    const Case cases[] = {
        {"held all the time", {{true, "m"}, {true, "kk"}, {true, "k"}}, {true, true, true}},
        {"never held", {{false, "kk"}, {false, "k"}}, {false, false, false}},
        {"Ctrl+D inside one poll, then D alone", {{false, "kmkk"}}, {false, true, false}},
        {"two quick combinations", {{false, "mkkmk"}}, {true, false, true}},
        {"pressed and still held", {{false, "k"}, {true, "kmkk"}}, {false, false, true, true}},
        {"held at a poll with no key yet, released with its key in the next",
         {{true, "m"}, {false, "kk"}},
         {true, false}},
        {"its key came with it at the last poll: released before the next key",
         {{true, "mk"}, {false, "k"}},
         {true, false}},
        {"held over several keys, then released",
         {{true, "mkk"}, {true, "k"}, {false, "k"}},
         {true, true, true, false}},
        {"released, then tapped again", {{true, "m"}, {false, "kkmk"}}, {true, false, true}},
    };
    for (const Case& c : cases) {
        TrackedModifier modifier;
        std::vector<bool> applies;
        for (const Poll& poll : c.polls) {
            // startPoll comes first in every poll; the events then run in queue order.
            modifier.startPoll(poll.heldNow);
            for (const char* e = poll.events; *e; ++e) {
                if (*e == 'm')
                    modifier.pressed();
                else
                    applies.push_back(modifier.appliesToKey());
            }
        }
        EXPECT_EQ(applies, c.applies) << c.name;
    }
}

} // namespace
} // namespace corvel
