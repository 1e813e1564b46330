/*
 * Tests the port map and the key queue behind it. handlePortRead and handlePortWrite decode only
 * the low byte of the port. For reads, 00h gives FFh while a key waits, 80h gives status 03h or
 * 02h, 01h and 81h pop a key or give 0, and other ports give 0. Writes to 01h and 81h print, 40h
 * and 41h set the beeper frequency and switch, and 42h sets the border. KeyQueue is a ring that
 * allocates 256 bytes on first push and grows by doubling; the tests check order, failed growth,
 * moves and steady streams.
 */
#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/ports.h"
#include "machine/terminal.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "machine/machine.h"

namespace corvel {
namespace {

// Resets the global machine state around each test; queue pushes through pushKey like typed keys.
class PortsTest : public testing::Test {
protected:
    void SetUp() override { restoreStartState(); }
    void TearDown() override { restoreStartState(); }
    static void queue(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            pushKey(b);
    }
};

struct ReadCase {
    uint16_t port;
    int queued; // bytes 0x41, 0x42, 0x43 pushed in order
    uint8_t expected;
    // Queue size after the single read; only the data ports pop.
    size_t queuedAfter;
};

// Runs each ReadCase row as its own test on the PortsTest fixture.
class PortsReadTest : public PortsTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(PortsReadTest, DecodesLowByteOnly) {
    const ReadCase& c = GetParam();
    for (int i = 0; i < c.queued; ++i)
        pushKey(uint8_t(0x41 + i));
    EXPECT_EQ(handlePortRead(c.port), c.expected);
    EXPECT_EQ(keyQueue.size(), c.queuedAfter);
}

// Rows pair low-byte and high-byte variants of 00h, 01h, 80h and 81h. For example, 0xFF81 with one
// key gives 0x41 and empties the queue, while 40h-42h, 82h and FFh read 0 without popping.
INSTANTIATE_TEST_SUITE_P(Table, PortsReadTest,
                         testing::Values(ReadCase{0x0000, 0, 0x00, 0}, ReadCase{0x0001, 0, 0x00, 0},
                                         ReadCase{0x0080, 0, 0x02, 0}, ReadCase{0x0081, 0, 0x00, 0},
                                         ReadCase{0x0000, 1, 0xFF, 1}, ReadCase{0x0000, 3, 0xFF, 3},
                                         ReadCase{0x0080, 1, 0x03, 1}, ReadCase{0x0080, 2, 0x03, 2},
                                         ReadCase{0x0080, 3, 0x03, 3}, ReadCase{0x0001, 1, 0x41, 0},
                                         ReadCase{0x0001, 3, 0x41, 2}, ReadCase{0x0081, 2, 0x41, 1},
                                         ReadCase{0xFF81, 1, 0x41, 0}, ReadCase{0x1201, 2, 0x41, 1},
                                         ReadCase{0xAB00, 1, 0xFF, 1}, ReadCase{0x4480, 0, 0x02, 0},
                                         ReadCase{0x0180, 1, 0x03, 1}, ReadCase{0x1234, 1, 0x00, 1},
                                         ReadCase{0x0100, 0, 0x00, 0}, ReadCase{0x0040, 1, 0x00, 1},
                                         ReadCase{0x0041, 1, 0x00, 1}, ReadCase{0x0042, 1, 0x00, 1},
                                         ReadCase{0x0082, 1, 0x00, 1}, ReadCase{0x00FF, 1, 0x00, 1},
                                         ReadCase{0x0002, 3, 0x00, 3}));

TEST_F(PortsTest, UnlistedPortsReadZeroAndLeaveQueue) {
    queue({0x10, 0x20});
    // Every 16-bit port except the four readable low bytes reads 0 and pops nothing.
    for (int port = 0; port < 0x10000; ++port) {
        uint8_t low = uint8_t(port);
        if (low == 0x00 || low == 0x01 || low == 0x80 || low == 0x81)
            continue;
        ASSERT_EQ(handlePortRead(uint16_t(port)), 0x00) << std::hex << port;
    }
    EXPECT_EQ(keyQueue.size(), 2u);
}

TEST_F(PortsTest, DataReadsReturnBytesInOrder) {
    // The data port returns 0x00 both for a queued zero byte and for an empty queue, so only the
    // status read tells them apart.
    queue({'a', 0x00, 0xFE});
    EXPECT_EQ(handlePortRead(0x80), 0x03);
    EXPECT_EQ(handlePortRead(0x00), 0xFF);
    EXPECT_EQ(handlePortRead(0x81), 'a');
    EXPECT_EQ(handlePortRead(0x80), 0x03);
    EXPECT_EQ(handlePortRead(0x01), 0x00);
    EXPECT_EQ(handlePortRead(0x00), 0xFF);
    EXPECT_EQ(handlePortRead(0x81), 0xFE);
    EXPECT_EQ(handlePortRead(0x80), 0x02);
    EXPECT_EQ(handlePortRead(0x00), 0x00);
    EXPECT_EQ(handlePortRead(0x81), 0x00);
    EXPECT_TRUE(keyQueue.empty());
}

TEST_F(PortsTest, StatusReadsNeverConsume) {
    queue({7, 8, 9});
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(handlePortRead(0x80), 0x03);
        ASSERT_EQ(handlePortRead(0x00), 0xFF);
    }
    ASSERT_EQ(keyQueue.size(), 3u);
    EXPECT_EQ(popKey(), 7);
    EXPECT_EQ(popKey(), 8);
    EXPECT_EQ(popKey(), 9);
}

TEST_F(PortsTest, BeeperRegisters) {
    // Port 40h sets only the frequency's low byte. Port 41h puts its low seven bits into bits 8-14
    // and its bit 7 into the switch, so 0x81 gives 0x01B8 = 440 with the switch on.
    handlePortWrite(0x40, 0xB8);
    EXPECT_EQ(beeper.frequency.load(), 0x00B8);
    EXPECT_FALSE(beeper.enabled.load());
    handlePortWrite(0x41, 0x81);
    EXPECT_EQ(beeper.frequency.load(), 440);
    EXPECT_TRUE(beeper.enabled.load());
    handlePortWrite(0x41, 0x01);
    EXPECT_EQ(beeper.frequency.load(), 440);
    EXPECT_FALSE(beeper.enabled.load());
    // 0xFF gives 0x7FB8, since bit 7 goes to the switch, not to bit 15.
    handlePortWrite(0x41, 0xFF);
    EXPECT_EQ(beeper.frequency.load(), 0x7FB8);
    EXPECT_TRUE(beeper.enabled.load());
    // The low byte leaves the high bits and the switch alone.
    handlePortWrite(0x1240, 0x22);
    EXPECT_EQ(beeper.frequency.load(), 0x7F22);
    EXPECT_TRUE(beeper.enabled.load());
    // 0x80: high bits cleared, switch on.
    handlePortWrite(0xFF41, 0x80);
    EXPECT_EQ(beeper.frequency.load(), 0x0022);
    EXPECT_TRUE(beeper.enabled.load());
}

TEST_F(PortsTest, FrequencyBit15NeverSet) {
    // Starting from 0xFFFF, each write to 41h must keep the low byte, clear bit 15 and copy bit 7
    // to the switch.
    beeper.frequency.store(0xFFFF);
    for (int value = 0; value < 256; ++value) {
        handlePortWrite(0x41, uint8_t(value));
        ASSERT_EQ(beeper.frequency.load() & 0x8000, 0) << value;
        ASSERT_EQ(beeper.frequency.load() >> 8, value & 0x7F) << value;
        ASSERT_EQ(beeper.frequency.load() & 0xFF, 0xFF) << value;
        ASSERT_EQ(beeper.enabled.load(), (value & 0x80) != 0) << value;
    }
}

// Only the low four bits are kept: 0x37 gives 7 and 0xFF gives 15, whatever the port's high byte.
TEST_F(PortsTest, BorderKeepsLowFourBits) {
    struct {
        uint16_t port;
        uint8_t value, border;
    } cases[] = {
        {0x42, 0x37, 7}, {0x42, 0x04, 4}, {0x42, 0xFF, 15}, {0x42, 0xF0, 0}, {0x1242, 0x0C, 12}};
    for (const auto& c : cases) {
        handlePortWrite(c.port, c.value);
        EXPECT_EQ(borderColour, c.border) << std::hex << int(c.value);
    }
}

// Ports 01h and 81h both print, whatever the high byte; four characters move the cursor to column
// 4.
TEST_F(PortsTest, TerminalPortsPrint) {
    handlePortWrite(0x01, 'A');
    handlePortWrite(0x81, 'B');
    handlePortWrite(0x7701, 'C');
    handlePortWrite(0xFF81, 'D');
    EXPECT_EQ(terminal.cells[0].character, 'A');
    EXPECT_EQ(terminal.cells[1].character, 'B');
    EXPECT_EQ(terminal.cells[2].character, 'C');
    EXPECT_EQ(terminal.cells[3].character, 'D');
    EXPECT_EQ(terminal.cursorX, 4);
}

// These writes give frequency 0x1234 with the switch on (0x92 is 0x80 | 0x12) and border 9, a
// state the loop below must not change.
TEST_F(PortsTest, OtherWritesChangeNothing) {
    queue({5});
    handlePortWrite(0x40, 0x34);
    handlePortWrite(0x41, 0x92);
    handlePortWrite(0x42, 0x09);
    Terminal before = terminal;
    for (int port = 0; port < 0x10000; ++port) {
        uint8_t low = uint8_t(port);
        if (low == 0x01 || low == 0x81 || low == 0x40 || low == 0x41 || low == 0x42)
            continue;
        // Varied values, so a change would not hide behind one repeated byte.
        handlePortWrite(uint16_t(port), uint8_t(port * 7 + 1));
    }
    EXPECT_EQ(beeper.frequency.load(), 0x1234);
    EXPECT_TRUE(beeper.enabled.load());
    EXPECT_EQ(borderColour, 9);
    ASSERT_EQ(keyQueue.size(), 1u);
    EXPECT_EQ(keyQueue.front(), 5);
    EXPECT_EQ(std::memcmp(terminal.cells, before.cells, sizeof before.cells), 0);
    EXPECT_EQ(terminal.cursorX, 0);
    EXPECT_EQ(terminal.escapeState, Normal);
}

// Both processor callbacks must route to the same port handlers tested above.
TEST_F(PortsTest, AttachInstallsBothHandlersInProcessor) {
    cpu.writePort = nullptr;
    cpu.readPort = nullptr;
    attachPortHandlers();
    ASSERT_TRUE(cpu.writePort);
    ASSERT_TRUE(cpu.readPort);
    cpu.writePort(0x81, 'Z');
    EXPECT_EQ(terminal.cells[0].character, 'Z');
    cpu.writePort(0x42, 3);
    EXPECT_EQ(borderColour, 3);
    pushKey(0x33);
    EXPECT_EQ(cpu.readPort(0x80), 0x03);
    EXPECT_EQ(cpu.readPort(0x81), 0x33);
    EXPECT_EQ(cpu.readPort(0x80), 0x02);
}

TEST_F(PortsTest, KeyDroppedWhenQueueCannotGrow) {
    // A fresh queue holds no storage; the first push allocates it before allocations are set to
    // fail.
    keyQueue = KeyQueue(); // no storage yet
    pushKey(0);
    size_t capacity = keyQueue.capacity();
    ASSERT_GT(capacity, 0u);
    bool threw = false;
    // Pushes far more than the capacity while failAllocations is set; pushKey must not let an
    // exception escape.
    test::failAllocations = true;
    try {
        for (int i = 1; i < 5000; ++i)
            pushKey(uint8_t(i));
    } catch (...) {
        threw = true;
    }
    test::failAllocations = false;
    EXPECT_FALSE(threw);
    // Only the bytes that fitted in storage already held are kept, in order.
    size_t kept = keyQueue.size();
    EXPECT_EQ(kept, capacity);
    for (size_t i = 0; i < kept; ++i)
        ASSERT_EQ(keyQueue[i], uint8_t(i)) << i;

    // With allocation back, the queue grows again and earlier bytes stay in place.
    pushKey(0xEE);
    EXPECT_EQ(keyQueue.size(), kept + 1);
    EXPECT_EQ(keyQueue.back(), 0xEE);
    EXPECT_EQ(keyQueue[kept - 1], uint8_t(kept - 1));
}

// Pushes (positive counts) and pops (negative counts) of a running sequence
// of bytes, checked against a std::deque after every phase.
struct RingCase {
    const char* name;
    std::vector<int> phases;
    // Capacity expected after all phases.
    size_t capacityAfter;
};

class KeyQueueRingTest : public testing::TestWithParam<RingCase> {};

TEST_P(KeyQueueRingTest, KeepsOrderThroughWrapAndGrowth) {
    const RingCase& c = GetParam();
    KeyQueue queue;
    std::deque<uint8_t> model;
    uint8_t nextValue = 1;
    for (int phase : c.phases) {
        for (int i = 0; i < phase; ++i) {
            // push_back reports success, which must hold while allocation works.
            ASSERT_TRUE(queue.push_back(nextValue));
            model.push_back(nextValue);
            nextValue = uint8_t(nextValue * 5 + 3); // not a multiple of any capacity
        }
        for (int i = 0; i < -phase; ++i) {
            ASSERT_EQ(queue.front(), model.front()) << c.name;
            queue.pop_front();
            model.pop_front();
        }
        ASSERT_EQ(queue.size(), model.size()) << c.name << " phase " << phase;
        ASSERT_EQ(queue.empty(), model.empty());
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(queue[i], model[i]) << c.name << " phase " << phase << " index " << i;
        if (!model.empty()) {
            ASSERT_EQ(queue.back(), model.back());
        }
        // Iteration must match too, not just indexing.
        ASSERT_EQ(std::vector<uint8_t>(queue.begin(), queue.end()),
                  std::vector<uint8_t>(model.begin(), model.end()));
    }
    EXPECT_EQ(queue.capacity(), c.capacityAfter) << c.name;
}

// Capacity is 0 until the first push, then 256, doubling when full. For example, 200 - 150 + 206
// leaves a full wrapped ring of 256, and one more push doubles it to 512.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyQueueRingTest,
    testing::Values(RingCase{"no storage until the first byte", {}, 0},
                    RingCase{"first storage filled exactly", {256}, 256},
                    RingCase{"one byte past it doubles", {257}, 512},
                    RingCase{"wraps without growing", {200, -150, 200}, 256},
                    RingCase{"full while wrapped", {200, -150, 206}, 256},
                    RingCase{"grows while wrapped", {200, -150, 206, 1}, 512},
                    RingCase{"grows twice while wrapped", {200, -150, 206, -100, 400, -3, 300}, 1024},
                    RingCase{"emptied at the wrap point and refilled", {256, -256, 256, -100, 100}, 256},
                    RingCase{"head at the last slot", {255, -255, 1, 1, -1, 255}, 256},
                    RingCase{"long stream through small storage", {100, -90, 100, -90, 100, -90, 100,
                                                                   -90, 100, -90, 100, -90, 100, -150},
                             256}),
    [](const testing::TestParamInfo<RingCase>& info) {
        // googletest parameter names may hold only letters, digits and underscores, so every other
        // character becomes '_'.
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(KeyQueueMove, TakesBytesAndStorageAndLeavesAnEmptyQueue) {
    KeyQueue source;
    for (int i = 0; i < 300; ++i)
        source.push_back(uint8_t(i));
    source.pop_front();
    // 300 pushes grew storage to 512. After the move the source has neither bytes nor storage.
    KeyQueue target = std::move(source);
    EXPECT_EQ(target.size(), 299u);
    EXPECT_EQ(target.front(), 1);
    EXPECT_EQ(target.back(), uint8_t(299));
    EXPECT_EQ(target.capacity(), 512u);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.capacity(), 0u);
    // The emptied queue is usable, and assigning over a queue replaces it.
    ASSERT_TRUE(source.push_back(7));
    target = std::move(source);
    ASSERT_EQ(target.size(), 1u);
    EXPECT_EQ(target.front(), 7);
    EXPECT_EQ(target.capacity(), 256u);
}

TEST_F(PortsTest, ClearKeepsStorage) {
    for (int i = 0; i < 1000; ++i)
        pushKey(uint8_t(i));
    size_t capacity = keyQueue.capacity();
    // clear empties the queue without freeing it, and a data read of the empty queue gives 0.
    keyQueue.clear();
    EXPECT_TRUE(keyQueue.empty());
    EXPECT_EQ(keyQueue.capacity(), capacity);
    EXPECT_EQ(handlePortRead(0x81), 0x00);
}

// A steady stream of keys read as they come costs no allocation once the
// storage has grown to the backlog: the reason the queue is a ring.
TEST_F(PortsTest, SteadyStreamAllocatesNothingAfterGrowth) {
    // 300 keys grow storage to 512, enough for each round's backlog of 100.
    keyQueue = KeyQueue();
    for (int i = 0; i < 300; ++i)
        pushKey(uint8_t(i));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(handlePortRead(0x81), uint8_t(i));
    uint64_t before = test::allocationsOnThisThread();
    int nextIn = 0, nextOut = 0;
    for (int round = 0; round < 20000; ++round) {
        for (int i = 0; i < 100; ++i)
            pushKey(uint8_t(nextIn++ % 255 + 1));
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(handlePortRead(0x81), uint8_t(nextOut++ % 255 + 1));
    }
    // No allocation on this thread across 2,000,000 keys.
    EXPECT_EQ(test::allocationsOnThisThread(), before);
    EXPECT_EQ(handlePortRead(0x80), 0x02);
}

TEST_F(PortsTest, QueueGrowsWithoutLimit) {
    // 100000 keys, far past any earlier capacity, are all kept and read back in order.
    for (int i = 0; i < 100000; ++i)
        pushKey(uint8_t(i % 255 + 1));
    ASSERT_EQ(keyQueue.size(), 100000u);
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(handlePortRead(0x81), uint8_t(i % 255 + 1)) << i;
    EXPECT_EQ(handlePortRead(0x80), 0x02);
}

} // namespace
} // namespace corvel
