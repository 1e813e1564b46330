#include "cpu/z80_cpu.h"

namespace corvel {

namespace {

// Out of line, so that every port access in execute is a tail call and the
// common instructions need no stack frame.
[[gnu::noinline]] void inputToA(Z80Cpu& processor, uint16_t port) {
    if (processor.readPort)
        processor.A = processor.readPort(port);
}

[[gnu::noinline]] void outputFromA(Z80Cpu& processor, uint16_t port) {
    if (processor.writePort)
        processor.writePort(port, processor.A);
}

} // namespace

// The unprefixed executor is inlined here, so that the opcode fetch and the
// operand fetches share PC, R and cycles in registers: each is loaded once
// per instruction instead of once per byte.
[[gnu::flatten]] void Z80Cpu::step() { execute(fetchByte()); }

// The unprefixed instructions, and the hand-over of the four prefix bytes.
// Decoded on the opcode's fields: x = bits 7-6, y = bits 5-3, z = bits 2-0,
// p = y / 2 (a register pair), q = y % 2.
void Z80Cpu::execute(uint8_t opcode) {
    const uint8_t x = opcode >> 6;
    const uint8_t y = (opcode >> 3) & 7;
    const uint8_t z = opcode & 7;
    const uint8_t p = y >> 1;
    const uint8_t q = y & 1;

    // Coarse cycle count: 4 per instruction whatever its Zilog timing (taken
    // JR cc and DJNZ add 5 more), charged after the switch so that no
    // register holds the count through it. The prefix executors return
    // early and charge for the whole instruction themselves.
    switch (x) {
    case 0: // x = 0: relative jumps, 16-bit loads and arithmetic, INC, DEC, LD r,n, rotates of A
        switch (z) {
        case 0: // NOP, EX AF,AF', DJNZ, JR
            switch (y) {
            case 0: break; // NOP
            case 1: {      // EX AF,AF'
                const uint16_t previous = af();
                setAF(afAlt);
                afAlt = previous;
                break;
            }
            case 2: { // DJNZ e
                const auto e = int8_t(fetchByte());
                if (--B != 0) {
                    PC = uint16_t(PC + e);
                    cycles += 5;
                }
                break;
            }
            case 3: { // JR e
                const auto e = int8_t(fetchByte());
                PC = uint16_t(PC + e);
                break;
            }
            default: { // JR cc,e
                const auto e = int8_t(fetchByte());
                if (testCondition(y - 4)) {
                    PC = uint16_t(PC + e);
                    cycles += 5;
                }
                break;
            }
            }
            break;
        case 1: // LD rr,nn; ADD HL,rr
            if (q == 0) // LD rr,nn
                setReg16(p, fetchWord());
            else // ADD HL,rr
                setHL(add16(hl(), reg16(p)));
            break;
        case 2: // the loads of A through (BC), (DE) and (nn), and of HL through (nn)
            switch (y) {
            case 0: writeMemory(bc(), A); break;         // LD (BC),A
            case 1: A = readMemory(bc()); break;          // LD A,(BC)
            case 2: writeMemory(de(), A); break;          // LD (DE),A
            case 3: A = readMemory(de()); break;          // LD A,(DE)
            case 4: writeWord(fetchWord(), hl()); break;  // LD (nn),HL
            case 5: setHL(readWord(fetchWord())); break;  // LD HL,(nn)
            case 6: writeMemory(fetchWord(), A); break;   // LD (nn),A
            default: A = readMemory(fetchWord()); break;  // LD A,(nn)
            }
            break;
        case 3: { // INC rr, DEC rr
            const int delta = q == 0 ? 1 : -1;
            switch (p) {
            case 0: setBC(uint16_t(bc() + delta)); break;
            case 1: setDE(uint16_t(de() + delta)); break;
            case 2: setHL(uint16_t(hl() + delta)); break;
            default: SP = uint16_t(SP + delta); break;
            }
            break;
        }
        case 4: // INC r
            if (y == 6) { // INC (HL)
                const uint16_t address = hl();
                writeMemory(address, inc8(readMemory(address)));
            } else {
                setReg8(y, inc8(reg8(y)));
            }
            break;
        case 5: // DEC r
            if (y == 6) { // DEC (HL)
                const uint16_t address = hl();
                writeMemory(address, dec8(readMemory(address)));
            } else {
                setReg8(y, dec8(reg8(y)));
            }
            break;
        case 6: // LD r,n and LD (HL),n
            setReg8(y, fetchByte());
            break;
        case 7: // RLCA, RRCA, RLA, RRA, DAA, CPL, SCF, CCF
            switch (y) {
            case 0: { // RLCA
                const uint8_t out = A >> 7;
                A = uint8_t(A << 1 | out);
                F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | out);
                break;
            }
            case 1: { // RRCA
                const uint8_t out = A & 1;
                A = uint8_t(A >> 1 | out << 7);
                F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | out);
                break;
            }
            case 2: { // RLA
                const uint8_t out = A >> 7;
                A = uint8_t(A << 1 | (F & FlagC));
                F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | out);
                break;
            }
            case 3: { // RRA
                const uint8_t out = A & 1;
                A = uint8_t(A >> 1 | (F & FlagC) << 7);
                F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | out);
                break;
            }
            case 4: { // DAA
                uint8_t correction = 0;
                uint8_t carry = 0;
                if ((A & 0x0F) > 9 || (F & FlagH))
                    correction = 0x06;
                if (A > 0x99 || (F & FlagC)) {
                    correction |= 0x60;
                    carry = FlagC;
                }
                const uint8_t result = (F & FlagN) ? uint8_t(A - correction) : uint8_t(A + correction);
                F = uint8_t((result & FlagS) | (result == 0 ? FlagZ : 0) | ((A ^ result) & FlagH) |
                            (parityEven(result) ? FlagPV : 0) | (F & FlagN) | carry);
                A = result;
                break;
            }
            case 5: // CPL: sets H and N, every other bit of F stays
                A = uint8_t(~A);
                F |= FlagH | FlagN;
                break;
            case 6: // SCF
                F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | FlagC);
                break;
            default: // CCF: H takes the old carry
                F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | ((F & FlagC) << 4) | (~F & FlagC));
                break;
            }
            break;
        }
        break;

    case 1: // x = 1: LD r,r' and HALT
        if (__builtin_expect(opcode == 0x76, 0)) // HALT: PC already points past it
            halted = 1;
        else // LD r,r' (LD r,(HL), LD (HL),r)
            setReg8(y, reg8(z));
        break;

    case 2: // ADD A,r; ADC A,r; SUB r; SBC A,r; AND r; XOR r; OR r; CP r
        alu8(y, reg8(z));
        break;

    case 3: // x = 3: returns, jumps, calls, stack, exchanges, ports, prefixes
        switch (z) {
        case 0: // RET cc
            if (testCondition(y))
                PC = pop16();
            break;
        case 1: // POP rr, RET, EXX, JP (HL), LD SP,HL
            if (q == 0) { // POP rr (POP BC, POP DE, POP HL, POP AF)
                setReg16AF(p, pop16());
            } else {
                switch (p) {
                case 0: PC = pop16(); break; // RET
                case 1: {                    // EXX
                    const uint16_t bcPrevious = bc(), dePrevious = de(), hlPrevious = hl();
                    setBC(bcAlt);
                    setDE(deAlt);
                    setHL(hlAlt);
                    bcAlt = bcPrevious;
                    deAlt = dePrevious;
                    hlAlt = hlPrevious;
                    break;
                }
                case 2: PC = hl(); break; // JP (HL)
                default: SP = hl(); break; // LD SP,HL
                }
            }
            break;
        case 2: { // JP cc,nn: the address is fetched whatever the condition
            const uint16_t target = fetchWord();
            if (testCondition(y))
                PC = target;
            break;
        }
        case 3: // JP nn, CB prefix, OUT (n),A, IN A,(n), EX (SP),HL, EX DE,HL, DI, EI
            switch (y) {
            case 0: PC = fetchWord(); break; // JP nn
            case 1: // CB prefix
                return executeCB();
            case 2: // OUT (n),A
                cycles += 4;
                return outputFromA(*this, uint16_t(A << 8 | fetchByte()));
            case 3: // IN A,(n)
                cycles += 4;
                return inputToA(*this, uint16_t(A << 8 | fetchByte()));
            case 4: { // EX (SP),HL
                const uint16_t stacked = readWord(SP);
                writeWord(SP, hl());
                setHL(stacked);
                break;
            }
            case 5: { // EX DE,HL
                const uint16_t previous = de();
                setDE(hl());
                setHL(previous);
                break;
            }
            case 6: // DI
                iff1 = iff2 = 0;
                break;
            default: // EI: unlike a Z80, effective before the next instruction
                iff1 = iff2 = 1;
                break;
            }
            break;
        case 4: { // CALL cc,nn: the address is fetched whatever the condition
            const uint16_t target = fetchWord();
            if (testCondition(y)) {
                push16(PC);
                PC = target;
            }
            break;
        }
        case 5: // PUSH rr, CALL nn, DD, ED and FD prefixes
            if (q == 0) { // PUSH rr (PUSH BC, PUSH DE, PUSH HL, PUSH AF)
                push16(reg16AF(p));
            } else {
                switch (p) {
                case 0: { // CALL nn
                    const uint16_t target = fetchWord();
                    push16(PC);
                    PC = target;
                    break;
                }
                case 1: return executeIndexed(IX); // DD prefix
                case 2: return executeED();        // ED prefix
                default: return executeIndexed(IY); // FD prefix
                }
            }
            break;
        case 6: // ADD A,n; ADC A,n; SUB n; SBC A,n; AND n; XOR n; OR n; CP n
            alu8(y, fetchByte());
            break;
        case 7: // RST n
            push16(PC);
            PC = uint16_t(y * 8);
            break;
        }
        break;
    }
    cycles += 4;
}

} // namespace corvel
