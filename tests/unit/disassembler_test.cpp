/*
 * Checks the disassembler against three references: a table of expected text and length for
 * special byte sequences, the processor itself, and the z80dasm tool. `disassemble` reads a 64 KiB
 * image at an address and returns text and a byte length. Agreement with the processor is measured
 * as how far one step moves PC, or by how far the refresh counter R advances when jumps make PC
 * useless. For z80dasm, each documented instruction gets an eight-byte slot of a binary image,
 * which is written to a temporary file and run through the tool. The listing is parsed by the
 * address after each semicolon, and normalised text and lengths derived from consecutive addresses
 * are compared.
 */
#include "cpu/disassembler.h"

#include "cpu/decode_facts.h"
#include "cpu/z80_cpu.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvel {
namespace {

// A flat image of the whole 16-bit address space, zeroed on construction and created with
// make_unique in each test.
struct Memory {
    uint8_t bytes[65536] = {};
    // `address` is 16-bit, so values placed past 0xFFFF continue at 0x0000 instead of leaving the
    // array.
    void place(uint16_t address, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values)
            bytes[address++] = v;
    }
};

// Instructions whose reading here differs from a plain Zilog listing, or
// that lean on the wrap of the address space.
struct SpecialCase {
    // Where the bytes are placed; relative targets are computed from it.
    uint16_t address;
    std::vector<uint8_t> bytes;
    // Compared with `Disassembly::text` by content, so it must match exactly, including case and
    // the "0x" spelling.
    const char* text;
    // How many bytes the disassembler must report for this instruction.
    uint32_t length;
};

// Each case is checked in isolation; the message names the address so a failure points at its row.
TEST(Disassembler, ReadsInstructionsAsThisProcessorRunsThem) {
    const SpecialCase cases[] = {
        // Index prefixes without an index form run the byte unprefixed.
        {0x0100, {0xDD, 0x24}, "INC H", 2},
        {0x0100, {0xFD, 0x7C}, "LD A,H", 2},
        {0x0100, {0xDD, 0x26, 0x12}, "LD H,0x12", 3},
        {0x0100, {0xDD, 0x84}, "ADD A,H", 2},
        {0x0100, {0xDD, 0x00}, "NOP", 2},
        {0x0100, {0xDD, 0x76}, "HALT", 2},
        {0x0100, {0xFD, 0xEB}, "EX DE,HL", 2},
        {0x0100, {0xDD, 0xC3, 0x34, 0x12}, "JP 0x1234", 4},
        {0x0100, {0xDD, 0x18, 0x02}, "JR 0x0105", 3},
        // The last index prefix of a chain chooses the register.
        {0x0100, {0xDD, 0xFD, 0x21, 0x34, 0x12}, "LD IY,0x1234", 5},
        {0x0100, {0xFD, 0xDD, 0xFD, 0xDD, 0x23}, "INC IX", 5},
        {0x0100, {0xDD, 0xDD, 0x24}, "INC H", 3},
        {0x0100, {0xDD, 0xED, 0xB0}, "LDIR", 3},
        {0x0100, {0xFD, 0xCB, 0x05, 0x46}, "BIT 0,(IY+0x05)", 4},
        // DD CB d op ignores the register field of op.
        {0x0100, {0xDD, 0xCB, 0x05, 0x00}, "RLC (IX+0x05)", 4},
        {0x0100, {0xDD, 0xCB, 0xFE, 0x7F}, "BIT 7,(IX-0x02)", 4},
        {0x0100, {0xFD, 0xCB, 0x80, 0xC1}, "SET 0,(IY-0x80)", 4},
        {0x0100, {0xDD, 0xCB, 0x7F, 0x36}, "SLL (IX+0x7F)", 4},
        {0x0100, {0xCB, 0x30}, "SLL B", 2},
        {0x0100, {0xCB, 0x36}, "SLL (HL)", 2},
        // ED rows that repeat an instruction, and the pairs that do nothing.
        {0x0100, {0xED, 0x4C}, "NEG", 2},
        {0x0100, {0xED, 0x7C}, "NEG", 2},
        {0x0100, {0xED, 0x5D}, "RETN", 2},
        {0x0100, {0xED, 0x66}, "IM 0", 2},
        {0x0100, {0xED, 0x76}, "IM 1", 2},
        {0x0100, {0xED, 0x7E}, "IM 2", 2},
        {0x0100, {0xED, 0x63, 0x34, 0x12}, "LD (0x1234),HL", 4},
        {0x0100, {0xED, 0x6B, 0x34, 0x12}, "LD HL,(0x1234)", 4},
        {0x0100, {0xED, 0x4E}, "NOP*", 2},
        {0x0100, {0xED, 0x6E}, "NOP*", 2},
        {0x0100, {0xED, 0x70}, "NOP*", 2},
        {0x0100, {0xED, 0x71}, "NOP*", 2},
        {0x0100, {0xED, 0x00}, "NOP*", 2},
        {0x0100, {0xED, 0x77}, "NOP*", 2},
        {0x0100, {0xED, 0xA4}, "NOP*", 2},
        {0x0100, {0xED, 0xFF}, "NOP*", 2},
        {0x0100, {0xED, 0xDD}, "NOP*", 2},
        {0x0100, {0xED, 0xCB}, "NOP*", 2},
        // Relative targets and operands wrap around the address space.
        {0xFFF0, {0x18, 0x7F}, "JR 0x0071", 2},
        {0x0000, {0x10, 0xFC}, "DJNZ 0xFFFE", 2},
        {0xFFFF, {0xC3, 0x34, 0x12}, "JP 0x1234", 3},
        {0xFFFE, {0xDD, 0x36, 0x80, 0x44}, "LD (IX-0x80),0x44", 4},
        // The boot program's first instructions.
        {0x0000, {0x18, 0x2B}, "JR 0x002D", 2},
        {0x0034, {0xD3, 0x81}, "OUT (0x81),A", 2},
        {0x0000, {0xDB, 0x80}, "IN A,(0x80)", 2},
        {0x0000, {0x08}, "EX AF,AF'", 1},
        {0x0000, {0xFF}, "RST 0x38", 1},
    };
    // A new zeroed image per case, so bytes left by an earlier case cannot act as operands of a
    // later one.
    for (const SpecialCase& c : cases) {
        auto memory = std::make_unique<Memory>();
        uint16_t at = c.address;
        // `at` is 16-bit, so the case at 0xFFFE puts its last two bytes at 0x0000 and 0x0001, and
        // the disassembler must read across that wrap.
        for (uint8_t b : c.bytes)
            memory->bytes[at++] = b;
        Disassembly d = disassemble(memory->bytes, c.address);
        // Compares the two C strings by content.
        EXPECT_STREQ(d.text, c.text) << "at " << std::hex << c.address;
        EXPECT_EQ(d.length, c.length) << c.text;
    }
}

// Runs one step from 0x1000 over `bytes` (the rest of memory 0x00) and
// returns the disassembly there and how far PC moved.
std::pair<Disassembly, uint32_t> disassembleAndStep(const std::vector<uint8_t>& bytes,
                                                    uint8_t fill = 0x00) {
    // Every byte is set to `fill`, so with fill 0xDD memory after the given bytes is itself an
    // endless prefix chain.
    auto cpu = std::make_unique<Z80Cpu>();
    for (uint8_t& b : cpu->memory)
        b = fill;
    uint16_t at = 0x1000;
    for (uint8_t b : bytes)
        cpu->memory[at++] = b;
    cpu->PC = 0x1000;
    // Taken before the step, from the same memory the step will read.
    const Disassembly d = disassemble(cpu->memory, 0x1000);
    cpu->step();
    // The difference is cut to 16 bits, so an advance that wraps past 0xFFFF still comes out as a
    // byte count.
    return {d, uint32_t(uint16_t(cpu->PC - 0x1000))};
}

// For example, repeated(0xDD, 3, {0x21}) gives DD DD DD 21.
std::vector<uint8_t> repeated(uint8_t byte, int count, std::vector<uint8_t> tail = {}) {
    std::vector<uint8_t> bytes(size_t(count), byte);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// The trace prints one line per step: the disassembler must take exactly the
// bytes that the step runs, however the prefixes are mixed.
TEST(Disassembler, TakesExactlyTheBytesAStepRuns) {
    // The per-step cap on index prefixes; the cases straddle it at Limit - 1, Limit and Limit + 1.
    constexpr int Limit = MaxIndexPrefixesPerStep;
    struct PrefixRun {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t length; // bytes the step fetches
        const char* text;
    };
    // Past the limit a step takes exactly Limit prefix bytes and the disassembler reports them as
    // "(prefixes)", leaving the rest of the run to the next step.
    const PrefixRun cases[] = {
        {"DD LD IX,nn", {0xDD, 0x21, 0x34, 0x12}, 4, "LD IX,0x1234"},
        {"DD FD: the last prefix chooses", {0xDD, 0xFD, 0x21, 0x34, 0x12}, 5, "LD IY,0x1234"},
        {"FD DD FD DD mix", {0xFD, 0xDD, 0xFD, 0xDD, 0x23}, 5, "INC IX"},
        {"DD before an opcode it does not handle", {0xDD, 0x04}, 2, "INC B"},
        {"DD DD before an opcode it does not handle", {0xDD, 0xDD, 0x3E, 0x55}, 4, "LD A,0x55"},
        {"DD before HALT", {0xDD, 0x76}, 2, "HALT"},
        {"DD CB d op", {0xDD, 0xCB, 0x05, 0x06}, 4, "RLC (IX+0x05)"},
        {"FD DD CB d op", {0xFD, 0xDD, 0xCB, 0xFE, 0x46}, 5, "BIT 0,(IX-0x02)"},
        {"DD ED: the ED instruction", {0xDD, 0xED, 0x44}, 3, "NEG"},
        {"DD FD ED with an operand", {0xDD, 0xFD, 0xED, 0x43, 0x00, 0x80}, 6, "LD (0x8000),BC"},
        {"plain CB", {0xCB, 0x00}, 2, "RLC B"},
        {"ED DD: no index prefix after ED", {0xED, 0xDD}, 2, "NOP*"},
        {"CB DD: a CB instruction", {0xCB, 0xDD}, 2, "SET 3,L"},
        {"a run one short of the limit", repeated(0xDD, Limit - 1, {0x21, 0x34, 0x12}),
         uint32_t(Limit + 2), "LD IX,0x1234"},
        {"a run at the limit", repeated(0xDD, Limit, {0x21, 0x34, 0x12}), uint32_t(Limit + 3),
         "LD IX,0x1234"},
        {"a run at the limit before DD CB d op", repeated(0xFD, Limit, {0xCB, 0x01, 0xC6}),
         uint32_t(Limit + 3), "SET 0,(IY+0x01)"},
        {"a run one past the limit", repeated(0xDD, Limit + 1, {0x21, 0x34, 0x12}), uint32_t(Limit),
         "(prefixes)"},
        {"41 DD bytes before LD IX,nn", repeated(0xDD, 41, {0x21, 0x34, 0x12}), uint32_t(Limit),
         "(prefixes)"},
        {"a long mixed run", repeated(0xFD, 30, {0xDD, 0xED, 0xB0}), uint32_t(Limit), "(prefixes)"},
    };
    // Three checks per case: the step's advance, the disassembler's length against that advance,
    // and the text.
    for (const PrefixRun& c : cases) {
        const auto [d, advance] = disassembleAndStep(c.bytes);
        EXPECT_EQ(advance, c.length) << c.name;
        EXPECT_EQ(d.length, advance) << c.name;
        EXPECT_STREQ(d.text, c.text) << c.name;
    }
}

// The steps of a long run, one after another, take the lengths that the
// disassembler gives at each step's address.
TEST(Disassembler, FollowsALongPrefixRunStepByStep) {
    // A fresh processor, so PC starts at 0 where the bytes are copied.
    auto cpu = std::make_unique<Z80Cpu>();
    // 41 DDs and LD IX,0x1234: 44 bytes in all.
    const std::vector<uint8_t> bytes = repeated(0xDD, 41, {0x21, 0x34, 0x12});
    for (size_t i = 0; i < bytes.size(); ++i)
        cpu->memory[i] = bytes[i];
    std::vector<uint32_t> lengths;
    // Stops once PC has passed the last byte of the program.
    while (cpu->PC < bytes.size()) {
        const uint16_t pc = cpu->PC;
        const Disassembly d = disassemble(cpu->memory, pc);
        cpu->step();
        EXPECT_EQ(d.length, uint32_t(cpu->PC - pc)) << "step at " << pc;
        lengths.push_back(uint32_t(cpu->PC - pc));
    }
    // 17 + 17 + 10 = 44: two steps take 17 prefix bytes each, and the third takes the remaining 7
    // DDs plus the three bytes of LD IX,nn.
    EXPECT_EQ(lengths, (std::vector<uint32_t>{17, 17, 10}));
    // Only the final step runs the load; the earlier ones leave IX untouched.
    EXPECT_EQ(cpu->IX, 0x1234);
}

// Every second byte after DD and FD, and after a run at the limit: the bytes
// fetched (R counts each one) equal the disassembly's length, jumps included.
TEST(Disassembler, AgreesWithTheStepOnEverySecondByte) {
    // Both index prefixes, each once alone and once as a run at the cap, before all 256 second
    // bytes.
    for (uint8_t prefix : {0xDD, 0xFD})
        for (int run : {1, MaxIndexPrefixesPerStep})
            for (int op = 0; op < 256; ++op) {
                auto cpu = std::make_unique<Z80Cpu>();
                const std::vector<uint8_t> bytes =
                    repeated(prefix, run, {uint8_t(op), 0x02, 0x03, 0x04});
                for (size_t i = 0; i < bytes.size(); ++i)
                    cpu->memory[0x1000 + i] = bytes[i];
                cpu->PC = 0x1000;
                cpu->B = 2; // DJNZ and the block instructions stop at once
                const Disassembly d = disassemble(cpu->memory, 0x1000);
                cpu->step();
                // Jumps, calls and returns move PC anywhere, so length is measured by the low
                // seven bits of R, which start at 0 in a fresh processor and count the fetched
                // bytes.
                EXPECT_EQ(d.length, uint32_t(cpu->R & 0x7F))
                    << std::hex << int(prefix) << " x" << std::dec << run << " then " << std::hex
                    << op;
            }
}

// No bytes are placed: all of memory is DD, so the chain never ends and the step and the
// disassembler must both stop at the cap.
TEST(Disassembler, EndsAPrefixChainThatFillsMemory) {
    // Where a step ends: the run is cut at the step's limit.
    const auto [d, advance] = disassembleAndStep({}, 0xDD);
    EXPECT_EQ(advance, uint32_t(MaxIndexPrefixesPerStep));
    EXPECT_EQ(d.length, advance);
}

// Every instruction of the documented Z80 set, as prefix and opcode bytes;
// operands follow from the disassembler's own length.
std::vector<std::vector<uint8_t>> documentedInstructions() {
    // Only the opcode bytes are listed; the z80dasm test fills operands in afterwards.
    std::vector<std::vector<uint8_t>> list;
    for (int op = 0; op < 256; ++op) {
        // Every unprefixed opcode except the four prefix bytes.
        if (op != 0xCB && op != 0xDD && op != 0xED && op != 0xFD)
            list.push_back({uint8_t(op)});
        // Every CB opcode except 30-37, which the first test reads as SLL.
        if (op < 0x30 || op > 0x37)
            list.push_back({0xCB, uint8_t(op)});
    }
    // Second bytes of the ED instructions that are listed here as documented.
    const std::vector<int> ed = {
        0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4D, 0x4F,
        0x50, 0x51, 0x52, 0x53, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5E, 0x5F, 0x60, 0x61,
        0x62, 0x67, 0x68, 0x69, 0x6A, 0x6F, 0x72, 0x73, 0x78, 0x79, 0x7A, 0x7B, 0xA0, 0xA1,
        0xA2, 0xA3, 0xA8, 0xA9, 0xAA, 0xAB, 0xB0, 0xB1, 0xB2, 0xB3, 0xB8, 0xB9, 0xBA, 0xBB};
    for (int op : ed)
        list.push_back({0xED, uint8_t(op)});
    // Second bytes that have an IX or IY form after DD or FD.
    const std::vector<int> indexed = {
        0x09, 0x19, 0x21, 0x22, 0x23, 0x29, 0x2A, 0x2B, 0x34, 0x35, 0x36, 0x39, 0x46,
        0x4E, 0x56, 0x5E, 0x66, 0x6E, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x77, 0x7E,
        0x86, 0x8E, 0x96, 0x9E, 0xA6, 0xAE, 0xB6, 0xBE, 0xE1, 0xE3, 0xE5, 0xE9, 0xF9};
    for (uint8_t prefix : {0xDD, 0xFD}) {
        for (int op : indexed)
            list.push_back({prefix, uint8_t(op)});
        // Opcodes 06, 0E, 16, … 0xFE: every CB operation on the memory operand, which is the only
        // operand DD CB d op takes; 0x36 is left out as SLL.
        for (int op = 6; op < 256; op += 8) {
            if (op != 0x36)
                list.push_back({prefix, 0xCB, 0x00, uint8_t(op)}); // displacement filled later
        }
    }
    return list;
}

// Passes each character as an unsigned char value, since std::tolower's argument must be
// representable as one.
std::string toLower(std::string s) {
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One spelling for both listings: lower case, single spaces, every number
// (0x1F, 01fh, 38h, $+5 for a relative target) in decimal.
std::string normalize(std::string text, uint16_t address) {
    text = toLower(text);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    // Strips leading spaces and tabs; an all-blank line becomes empty.
    size_t start = text.find_first_not_of(" \t");
    text = start == std::string::npos ? "" : text.substr(start);
    for (char& c : text)
        if (c == '\t')
            c = ' ';
    std::smatch m;
    // A target written as $+n or $-n becomes the decimal address, wrapped to 16 bits: at 0xFFFE,
    // "$-3" gives 65531. Only the first such target in the line is replaced.
    static const std::regex relative(R"(\$([+-]\d+))");
    if (std::regex_search(text, m, relative)) {
        int target = (address + std::stoi(m[1].str())) & 0xFFFF;
        text = m.prefix().str() + std::to_string(target) + m.suffix().str();
    }
    // Matches 0x-prefixed hex and digit-led hex ending in h. Register names such as "bc" are not
    // matched, and neither are plain decimals such as an already replaced target.
    static const std::regex number(R"(\b(0x[0-9a-f]+|[0-9][0-9a-f]*h)\b)");
    std::string result;
    auto begin = std::sregex_iterator(text.begin(), text.end(), number);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        std::string n = (*it)[1].str();
        // Either form is read as base 16 after dropping its marker, so "0x1F" and "01fh" both give
        // 31.
        long value = n.rfind("0x", 0) == 0 ? std::strtol(n.c_str() + 2, nullptr, 16)
                                            : std::strtol(n.substr(0, n.size() - 1).c_str(), nullptr, 16);
        // Copies the text between matches unchanged and puts the decimal value in place of each
        // number.
        result += text.substr(last, size_t(it->position()) - last) + std::to_string(value);
        last = size_t(it->position() + it->length());
    }
    result += text.substr(last);
    // Collapses runs of spaces, including those left by the tab replacement.
    static const std::regex spaces(" +");
    return std::regex_replace(result, spaces, " ");
}

TEST(Disassembler, AgreesWithZ80dasmOnTheDocumentedInstructions) {
    // Fails at once if the tool is not on the path, instead of failing later on an empty listing.
    ASSERT_EQ(std::system("command -v z80dasm >/dev/null 2>&1"), 0)
        << "z80dasm (Debian package z80dasm) is needed by this test";

    // Each instruction gets a slot of eight bytes: its bytes, then NOPs.
    auto memory = std::make_unique<Memory>();
    const auto instructions = documentedInstructions();
    constexpr int Slot = 8;
    std::map<uint16_t, Disassembly> ours;
    for (size_t i = 0; i < instructions.size(); ++i) {
        // Slot i starts at i * 8, and the whole image is later written from address 0.
        uint16_t address = uint16_t(i * Slot);
        const auto& head = instructions[i];
        for (size_t k = 0; k < head.size(); ++k)
            memory->bytes[address + k] = head[k];
        // Operand bytes: displacements on both sides of zero, assorted values.
        const uint8_t operands[3] = {uint8_t(0x80 + i * 7), uint8_t(0x12 + i * 3), uint8_t(0xA5 ^ i)};
        size_t operandStart = head.size();
        // Only DD/FD CB 00 op heads have four bytes, and their displacement sits at offset 2,
        // before the final opcode byte, so filling resumes after offset 4.
        if (head.size() == 4) { // DD CB d op: the displacement sits inside
            memory->bytes[address + 2] = operands[0];
            operandStart = 4;
        }
        // Fills the rest of the slot cyclically from the three operands.
        for (size_t k = operandStart; k < Slot; ++k)
            memory->bytes[address + k] = operands[(k - operandStart) % 3];
        Disassembly d = disassemble(memory->bytes, address);
        // An instruction longer than its slot would overrun into the next one and shift every
        // later address.
        ASSERT_LE(d.length, uint32_t(Slot));
        // Zeroes everything past the length reported here, so the tool sees NOPs there and starts
        // a new listing line exactly where this disassembler says the instruction ends.
        for (size_t k = d.length; k < Slot; ++k)
            memory->bytes[address + k] = 0x00;
        ours[address] = d;
    }
    const size_t size = instructions.size() * Slot;

    // mkstemp replaces the Xs with a unique name and opens the file.
    char binPath[] = "/tmp/corvel_dasm_XXXXXX";
    int fd = mkstemp(binPath);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, memory->bytes, size), ssize_t(size));
    close(fd);
    std::string listingPath = std::string(binPath) + ".asm";
    // The listing starts at origin 0, so its addresses match the slot addresses kept in `ours`.
    std::string command = "z80dasm -a -g 0 -o " + listingPath + " " + binPath + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // Listing lines: "\tmnemonic operands\t\t;addr".
    std::ifstream listing(listingPath);
    std::vector<std::pair<uint16_t, std::string>> lines;
    std::string line;
    while (std::getline(listing, line)) {
        // The address is after the last semicolon on the line.
        size_t semicolon = line.rfind(';');
        // Skips blank lines and header lines; only instruction lines start with a tab.
        if (line.empty() || line[0] != '\t' || semicolon == std::string::npos)
            continue;
        std::string code = line.substr(0, semicolon);
        // Cuts any earlier semicolon comment from the instruction text.
        if (code.find(';') != std::string::npos)
            code = code.substr(0, code.find(';'));
        lines.emplace_back(uint16_t(std::stoul(line.substr(semicolon + 1), nullptr, 16)), code);
    }
    // The temporary files are removed before any comparison runs.
    std::remove(binPath);
    std::remove(listingPath.c_str());

    size_t compared = 0;
    // Listing lines for the filler NOPs have no entry in `ours` and are skipped, but they still
    // mark where the instruction before them ended.
    for (size_t i = 0; i < lines.size(); ++i) {
        auto found = ours.find(lines[i].first);
        if (found == ours.end())
            continue;
        const uint16_t address = lines[i].first;
        const Disassembly& d = found->second;
        EXPECT_EQ(normalize(d.text, address), normalize(lines[i].second, address))
            << "at " << std::hex << address;
        // The tool's length is the distance to the next listing line, or to the end of the image
        // for the last line.
        uint32_t theirLength =
            (i + 1 < lines.size() ? lines[i + 1].first : uint32_t(size)) - address;
        EXPECT_EQ(d.length, theirLength) << d.text;
        ++compared;
    }
    // If the tool read any slot with a different length, later slot starts would be missing and
    // this count would fall short.
    EXPECT_EQ(compared, instructions.size()) << "z80dasm's listing lost its alignment";
}

} // namespace
} // namespace corvel
