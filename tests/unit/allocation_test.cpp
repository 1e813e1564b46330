// Nothing is allocated per frame or per instruction: the frame logic and
// vantor_run's loop are run with a counting operator new.

#include "allocation_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/headless_runner.h"
#include "app/keyboard_input.h"
#include "machine/machine.h"
#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/ports.h"
#include "machine/terminal.h"

namespace corvel::test {
namespace {
thread_local uint64_t allocationCount = 0;
}
thread_local bool failAllocations = false;

uint64_t allocationsOnThisThread() {
    return allocationCount;
}
} // namespace corvel::test

// Every form of operator new and delete is replaced, since a sanitizer
// runtime brings its own of each. They are kept out of line: inlined next to
// a new-expression, the compiler would take free() for a mismatched release
// of operator new's memory.
namespace {
void* countedAllocation(std::size_t size, std::size_t alignment) {
    if (corvel::test::failAllocations)
        throw std::bad_alloc();
    ++corvel::test::allocationCount;
    std::size_t bytes = size == 0 ? 1 : size;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(bytes)
                  : std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
    if (!p)
        throw std::bad_alloc();
    return p;
}
void* countedAllocationOrNull(std::size_t size, std::size_t alignment) noexcept {
    try {
        return countedAllocation(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
constexpr std::size_t Plain = alignof(std::max_align_t);
} // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    return countedAllocation(size, Plain);
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return countedAllocation(size, Plain);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
    return countedAllocation(size, std::size_t(alignment));
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment) {
    return countedAllocation(size, std::size_t(alignment));
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocationOrNull(size, Plain);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocationOrNull(size, Plain);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment,
                                     const std::nothrow_t&) noexcept {
    return countedAllocationOrNull(size, std::size_t(alignment));
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment,
                                       const std::nothrow_t&) noexcept {
    return countedAllocationOrNull(size, std::size_t(alignment));
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace corvel {
namespace {

using test::allocationsOnThisThread;

// A busy program: the interrupt handler echoes every waiting key (Enter as
// CR LF, so the terminal scrolls) and keeps the count of keys in IY and their
// sum in IX; the main loop copies all 64 KiB onto themselves with one LDIR
// (BC = 0 means 65536 bytes), then writes the beeper and the border.
// Interrupt mode 2 through the vector at 0x02FE.
constexpr uint16_t ToneCounter = 0x0300;

std::vector<uint8_t> busyProgram() {
    std::vector<uint8_t> image(0x0302, 0x00);
    auto put = [&](uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes)
            image[address++] = byte;
    };
    put(0x0000, {0xC3, 0x00, 0x01});         // JP 0100h
    put(0x0038, {0xF5,                       // PUSH AF
                 0xC5,                       // PUSH BC
                 0xDB, 0x80,                 // 003A next: IN A,(80h)
                 0x1F,                       // RRA
                 0x30, 0x15,                 // JR NC,done
                 0xDB, 0x81,                 // IN A,(81h)
                 0xFD, 0x23,                 // INC IY
                 0x4F,                       // LD C,A
                 0x06, 0x00,                 // LD B,0
                 0xDD, 0x09,                 // ADD IX,BC
                 0xD3, 0x81,                 // OUT (81h),A
                 0xFE, 0x0D,                 // CP 13
                 0x20, 0xEC,                 // JR NZ,next
                 0x3E, 0x0A,                 // LD A,10
                 0xD3, 0x81,                 // OUT (81h),A
                 0x18, 0xE6,                 // JR next
                 0xC1,                       // 0054 done: POP BC
                 0xF1,                       // POP AF
                 0xFB,                       // EI
                 0xED, 0x4D});               // RETI
    put(0x0100, {0xDD, 0x21, 0x00, 0x00,     // LD IX,0
                 0xFD, 0x21, 0x00, 0x00,     // LD IY,0
                 0x3E, 0x02,                 // LD A,2
                 0xED, 0x47,                 // LD I,A
                 0xED, 0x5E,                 // IM 2
                 0xFB,                       // EI
                 0x21, 0x00, 0x00,           // 010F loop: LD HL,0
                 0x11, 0x00, 0x00,           // LD DE,0
                 0x01, 0x00, 0x00,           // LD BC,0
                 0xED, 0xB0,                 // LDIR
                 0x3A, 0x00, 0x03,           // LD A,(ToneCounter)
                 0x3C,                       // INC A
                 0x32, 0x00, 0x03,           // LD (ToneCounter),A
                 0xD3, 0x40,                 // OUT (40h),A
                 0xF6, 0x80,                 // OR 80h
                 0xD3, 0x41,                 // OUT (41h),A
                 0xD3, 0x42,                 // OUT (42h),A
                 0x18, 0xE4});               // JR loop
    put(0x02FE, {0x38, 0x00});               // interrupt mode 2 vector
    return image;
}

std::string terminalRow(int row) {
    std::string text;
    for (int column = 0; column < TerminalColumns; ++column)
        text += char(terminal.cells[row * TerminalColumns + column].character);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

class Allocation : public testing::Test {
protected:
    void SetUp() override { restoreStartState(); }
    void TearDown() override { restoreStartState(); }
};

TEST_F(Allocation, CounterSeesAnAllocation) {
    uint64_t before = allocationsOnThisThread();
    // A direct call of operator new: a compiler may leave out the allocation
    // of an unused new-expression (clang does), never an explicit call.
    void* block = ::operator new(64);
    const uint64_t after = allocationsOnThisThread();
    ::operator delete(block);
    EXPECT_EQ(after, before + 1);
}

// Keys every frame, echoed and scrolled, an LDIR through all memory and port
// writes: after the first frames, no frame allocates.
TEST_F(Allocation, FramesAllocateNothingAfterWarmUp) {
    std::vector<uint8_t> image = busyProgram();
    std::memcpy(cpu.memory, image.data(), image.size());
    cpu.PC = 0x0000;
    cpu.SP = InitialStackPointer;
    attachPortHandlers();

    char line[32] = "";
    size_t position = 0;
    KeyboardPoll poll;
    poll.nextCharPressed = [&]() -> int { return line[position] ? line[position++] : 0; };
    // Each character's key went down, then Enter's.
    KeyDown keysDown[sizeof line + 1];
    uint64_t keys = 0, keySum = 0;
    auto typeAndRunFrame = [&](int frame) {
        std::snprintf(line, sizeof line, "frame %05d of the soak", frame);
        position = 0;
        const size_t length = std::strlen(line);
        std::fill_n(keysDown, length, KeyDown{.key = Key::Printable});
        keysDown[length] = KeyDown{.key = Key::Enter};
        poll.keysDown = std::span<const KeyDown>(keysDown, length + 1);
        collectInput(poll);
        for (const char* c = line; *c; ++c)
            keySum += uint8_t(*c);
        keys += std::strlen(line) + 1;
        keySum += 13;
        return corvel::runFrame().steps;
    };

    constexpr int WarmUpFrames = 3, MeasuredFrames = 400;
    int frame = 0;
    for (; frame < WarmUpFrames; ++frame)
        typeAndRunFrame(frame);
    uint64_t before = allocationsOnThisThread();
    int instructions = 0;
    for (; frame < WarmUpFrames + MeasuredFrames; ++frame)
        instructions += typeAndRunFrame(frame);
    EXPECT_EQ(allocationsOnThisThread(), before);

    // The frames did what they were meant to.
    EXPECT_EQ(instructions, MeasuredFrames * InstructionsPerFrame);
    EXPECT_TRUE(keyQueue.empty());
    EXPECT_EQ(cpu.IY, uint16_t(keys));
    EXPECT_EQ(cpu.IX, uint16_t(keySum));
    EXPECT_EQ(terminalRow(TerminalRows - 2), "frame 00402 of the soak");
    EXPECT_EQ(terminalRow(TerminalRows - 3), "frame 00401 of the soak");
    EXPECT_EQ(terminal.cursorY, TerminalRows - 1);
    // 403 frames of 25000 steps hold at most 153 passes of the 65536-step
    // LDIR; the handler takes a few of the steps.
    uint8_t passes = cpu.memory[ToneCounter];
    EXPECT_GE(passes, 145);
    EXPECT_LE(passes, 153);
    EXPECT_EQ(beeper.frequency.load(), ((passes & 0x7F) << 8) | passes);
    EXPECT_TRUE(beeper.enabled.load());
    EXPECT_EQ(borderColour, passes & 0x0F);
}

// vantor_run's whole loop: standard input arriving while it runs, terminal
// output copied to standard output. A run of 2000 frames allocates exactly as
// much as a run of 20.
TEST_F(Allocation, RunnerAllocationsDoNotGrowWithTheNumberOfFrames) {
    std::string programPath = testing::TempDir() + "corvel_allocation_" +
                              std::to_string(::getpid()) + ".bin";
    {
        std::vector<uint8_t> image = busyProgram();
        std::FILE* file = std::fopen(programPath.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), file), image.size());
        ASSERT_EQ(std::fclose(file), 0);
    }
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    // The writer's bytes never pile up to more than this, so the key queue,
    // grown to it beforehand, need not grow during the runs.
    constexpr size_t MaximumBacklog = 1 << 16;
    for (size_t i = 0; i < MaximumBacklog; ++i)
        keyQueue.push_back(1);
    keyQueue.clear();

    std::atomic<bool> stop{false};
    std::atomic<size_t> written{0};
    std::thread writer([&]() {
        const char line[] = "a line of keys for the runner\n";
        while (!stop.load() && written.load() + sizeof line < MaximumBacklog) {
            ssize_t count = ::write(input[1], line, sizeof line - 1);
            if (count > 0)
                written += size_t(count);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // Terminal output goes to /dev/null while the runner runs.
    std::fflush(stdout);
    int savedStdout = ::dup(STDOUT_FILENO);
    int devNull = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(savedStdout, 0);
    ASSERT_GE(devNull, 0);
    ::dup2(devNull, STDOUT_FILENO);
    auto allocationsOfRun = [&](const char* frames) {
        cpu.reset();
        uint64_t before = allocationsOnThisThread();
        const char* arguments[] = {"vantor_run", "--frames", frames, programPath.c_str()};
        int code = runHeadless(4, arguments, input[0]);
        uint64_t allocations = allocationsOnThisThread() - before;
        EXPECT_EQ(code, 0);
        return allocations;
    };
    uint64_t shortRun = allocationsOfRun("20");
    uint64_t longRun = allocationsOfRun("2000");
    uint16_t keysOfLongRun = cpu.IY;
    std::fflush(stdout);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);
    ::close(devNull);

    stop = true;
    writer.join();
    ::close(input[0]);
    ::close(input[1]);
    std::remove(programPath.c_str());

    EXPECT_GT(shortRun, 0u) << "start-up allocates, so the counter is seen working";
    EXPECT_EQ(longRun, shortRun);
    EXPECT_GT(keysOfLongRun, 0) << "keys arrived while the run went on";
    EXPECT_GT(written.load(), 0u);
}

} // namespace
} // namespace corvel
