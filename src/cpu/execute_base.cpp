#include "cpu/hot_state.h"
#include "cpu/z80_cpu.h"

namespace corvel {

namespace {

// Out of line, so that a port access costs the hot path nothing but a call.
[[gnu::noinline]] void inputToA(Z80Cpu& processor, uint16_t port) {
    if (processor.readPort)
        processor.A = processor.readPort(port);
}

[[gnu::noinline]] void outputFromA(Z80Cpu& processor, uint16_t port) {
    if (processor.writePort)
        processor.writePort(port, processor.A);
}

} // namespace

} // namespace corvel

// The CB and DD/FD executors, inlined into the unprefixed one below so that
// they share its hot state.
#include "cpu/execute_cb.h"
#include "cpu/execute_indexed.h"

namespace corvel {

namespace {

// JR cc,e and DJNZ: the displacement is read whatever the condition; a
// jump taken costs 5 cycles more. Taken is marked likely, as in a loop: the
// compiler then keeps the jump's path in line, one host jump fewer.
[[gnu::always_inline]] inline void jumpRelativeIf(HotState& hot, const Z80Cpu& processor, bool taken) {
    const auto e = int8_t(hot.fetchByte(processor));
    if (taken) [[likely]] {
        hot.pc = uint16_t(hot.pc + e);
        hot.cycles += 5;
    }
}

} // namespace

// The unprefixed instructions, and the hand-over of the four prefix bytes.
// Decoded on the opcode's fields: x = bits 7-6, y = bits 5-3, z = bits 2-0,
// p = y / 2 (a register pair), q = y % 2, each computed only in the cases
// that use it. False when the instruction was HALT or EI: the batch ends there.
template <bool Watched>
[[gnu::always_inline]] inline bool Z80Cpu::execute(HotState& hot, uint8_t opcode) {
    const auto y = [&] { return (opcode >> 3) & 7; };
    const auto z = [&] { return opcode & 7; };
    const auto p = [&] { return (opcode >> 4) & 3; };
    const auto q = [&] { return (opcode >> 3) & 1; };

    // Coarse cycle count: 4 per instruction whatever its Zilog timing (taken
    // JR cc and DJNZ add 5 more), charged by the step count (HotState). The
    // prefixed instructions charge nothing: their executors refund the 4.
dispatch:
    // One switch on the pair of fields z and x (z * 4 + x, see xz); y, p and
    // q are decoded inside.
    switch (xzOf(opcode)) {
    // x = 0: relative jumps, 16-bit loads and arithmetic, INC, DEC, LD r,n, rotates of A
    case xz(0, 0): // NOP, EX AF,AF', DJNZ, JR
        switch (y()) {
        case 0: break; // NOP
        case 1: {      // EX AF,AF'
            const uint16_t previous = af();
            setAF(afAlt);
            afAlt = previous;
            break;
        }
        case 2: jumpRelativeIf(hot, *this, --B != 0); break; // DJNZ e
        case 3: { // JR e
            const auto e = int8_t(hot.fetchByte(*this));
            hot.pc = uint16_t(hot.pc + e);
            break;
        }
        case 4: jumpRelativeIf(hot, *this, !(F & FlagZ)); break; // JR NZ,e
        case 5: jumpRelativeIf(hot, *this, F & FlagZ); break;    // JR Z,e
        case 6: jumpRelativeIf(hot, *this, !(F & FlagC)); break; // JR NC,e
        case 7: jumpRelativeIf(hot, *this, F & FlagC); break;    // JR C,e
        }
        break;
    case xz(0, 1): // LD rr,nn; ADD HL,rr
        if (q() == 0) // LD rr,nn
            setReg16(p(), hot.fetchWord(*this));
        else // ADD HL,rr
            setHL(add16(hl(), reg16(p())));
        break;
    case xz(0, 2): // the loads of A through (BC), (DE) and (nn), and of HL through (nn)
        switch (y()) {
        case 0: writeMemory<Watched>(bc(), A); break;         // LD (BC),A
        case 1: A = readMemory<Watched>(bc()); break;          // LD A,(BC)
        case 2: writeMemory<Watched>(de(), A); break;          // LD (DE),A
        case 3: A = readMemory<Watched>(de()); break;          // LD A,(DE)
        case 4: writeWord<Watched>(hot.fetchWord(*this), hl()); break;  // LD (nn),HL
        case 5: setHL(readWord<Watched>(hot.fetchWord(*this))); break;  // LD HL,(nn)
        case 6: writeMemory<Watched>(hot.fetchWord(*this), A); break;   // LD (nn),A
        case 7: A = readMemory<Watched>(hot.fetchWord(*this)); break;   // LD A,(nn)
        }
        break;
    case xz(0, 3): // INC rr, DEC rr
        switch (y()) {
        case 0: setBC(uint16_t(bc() + 1)); break; // INC BC
        case 1: setBC(uint16_t(bc() - 1)); break; // DEC BC
        case 2: setDE(uint16_t(de() + 1)); break; // INC DE
        case 3: setDE(uint16_t(de() - 1)); break; // DEC DE
        case 4: setHL(uint16_t(hl() + 1)); break; // INC HL
        case 5: setHL(uint16_t(hl() - 1)); break; // DEC HL
        case 6: ++SP; break;                      // INC SP
        case 7: --SP; break;                      // DEC SP
        }
        break;
    case xz(0, 4): // INC r
        if (y() == 6) { // INC (HL)
            const uint16_t address = hl();
            writeMemory<Watched>(address, inc8(readMemory<Watched>(address)));
        } else {
            setReg8<Watched>(y(), inc8(reg8<Watched>(y())));
        }
        break;
    case xz(0, 5): // DEC r
        if (y() == 6) { // DEC (HL)
            const uint16_t address = hl();
            writeMemory<Watched>(address, dec8(readMemory<Watched>(address)));
        } else {
            setReg8<Watched>(y(), dec8(reg8<Watched>(y())));
        }
        break;
    case xz(0, 6): // LD r,n and LD (HL),n
        setReg8<Watched>(y(), hot.fetchByte(*this));
        break;
    case xz(0, 7): // RLCA, RRCA, RLA, RRA, DAA, CPL, SCF, CCF
        switch (y()) {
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
        case 7: // CCF: H takes the old carry
            F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | ((F & FlagC) << 4) | (~F & FlagC));
            break;
        }
        break;

    // x = 1: LD r,r' (LD r,(HL), LD (HL),r), with HALT in the place of LD (HL),(HL)
    case xz(1, 0): case xz(1, 1): case xz(1, 2): case xz(1, 3):
    case xz(1, 4): case xz(1, 5): case xz(1, 7): // LD r,r'
        setReg8<Watched>(y(), reg8<Watched>(z()));
        break;
    case xz(1, 6): // LD r,(HL); HALT
        if (opcode == 0x76) [[unlikely]] { // HALT: PC already points past it; the batch ends
            halted = 1;
            return false;
        }
        setReg8<Watched>(y(), readMemory<Watched>(hl())); // LD r,(HL)
        break;

    // x = 2: ADD A,r; ADC A,r; SUB r; SBC A,r; AND r; XOR r; OR r; CP r
    case xz(2, 0): case xz(2, 1): case xz(2, 2): case xz(2, 3):
    case xz(2, 4): case xz(2, 5): case xz(2, 6): case xz(2, 7):
        alu8(y(), reg8<Watched>(z()));
        break;

    // x = 3: returns, jumps, calls, stack, exchanges, ports, prefixes
    case xz(3, 0): // RET cc
        if (testCondition(y()))
            hot.pc = pop16<Watched>();
        break;
    case xz(3, 1): // POP rr, RET, EXX, JP (HL), LD SP,HL
        if (q() == 0) { // POP rr (POP BC, POP DE, POP HL, POP AF)
            setReg16AF(p(), pop16<Watched>());
        } else {
            switch (p()) {
            case 0: hot.pc = pop16<Watched>(); break; // RET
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
            case 2: hot.pc = hl(); break; // JP (HL)
            case 3: SP = hl(); break; // LD SP,HL
            }
        }
        break;
    case xz(3, 2): { // JP cc,nn: the address is fetched whatever the condition
        const uint16_t target = hot.fetchWord(*this);
        if (testCondition(y()))
            hot.pc = target;
        break;
    }
    case xz(3, 3): // JP nn, CB prefix, OUT (n),A, IN A,(n), EX (SP),HL, EX DE,HL, DI, EI
        switch (y()) {
        case 0: hot.pc = hot.fetchWord(*this); break; // JP nn
        case 1: // CB prefix
            executeCB<Watched>(hot);
            hot.refundStepCycles();
            return true;
        case 2: // OUT (n),A
        case 3: { // IN A,(n)
            const auto port = uint16_t(A << 8 | hot.fetchByte(*this));
            hot.storeInto(*this);
            if (opcode == 0xD3)
                outputFromA(*this, port);
            else
                inputToA(*this, port);
            hot.loadFrom(*this);
            return true;
        }
        case 4: { // EX (SP),HL
            const uint16_t stacked = readWord<Watched>(SP);
            writeWord<Watched>(SP, hl());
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
        case 7: // EI: ends the batch, so that the offer after it sees eiDelay
            iff1 = iff2 = 1;
            eiDelay = 1;
            return false;
        }
        break;
    case xz(3, 4): { // CALL cc,nn: the address is fetched whatever the condition
        const uint16_t target = hot.fetchWord(*this);
        if (testCondition(y())) {
            push16<Watched>(hot.pc);
            hot.pc = target;
        }
        break;
    }
    case xz(3, 5): // PUSH rr, CALL nn, DD, ED and FD prefixes
        if (q() == 0) { // PUSH rr (PUSH BC, PUSH DE, PUSH HL, PUSH AF)
            push16<Watched>(reg16AF(p()));
        } else if (p() & 1) { // DD and FD prefixes (p = 1, 3), tested first: one test, and one copy
                              // of the index executor. An opcode it does not handle runs unprefixed.
            if (executeIndexed<Watched>(hot, p() == 1 ? IX : IY, opcode)) {
                hot.refundStepCycles();
                return true;
            }
            goto dispatch;
        } else if (p() == 0) { // CALL nn
            const uint16_t target = hot.fetchWord(*this);
            push16<Watched>(hot.pc);
            hot.pc = target;
        } else { // ED prefix
            hot.refundStepCycles();
            hot.storeInto(*this);
            hot.left -= executeED<Watched>(hot.left);
            hot.loadFrom(*this);
            return true;
        }
        break;
    case xz(3, 6): // ADD A,n; ADC A,n; SUB n; SBC A,n; AND n; XOR n; OR n; CP n
        alu8(y(), hot.fetchByte(*this));
        break;
    case xz(3, 7): // RST n
        push16<Watched>(hot.pc);
        hot.pc = uint16_t(y() * 8);
        break;
    }
    return true;
}

template <bool Watched>
[[gnu::always_inline]] inline int Z80Cpu::runSteps(int n) {
    HotState hot(*this, n);
    // The instruction after an EI is this batch's first (an EI ends its
    // batch): once it has run, interrupts are accepted again.
    eiDelay = 0;
    do {
        hot.nextStep();
        if (!execute<Watched>(hot, hot.fetchOpcode(*this))) [[unlikely]]
            break; // HALT or EI
    } while (hot.left > 0);
    hot.storeInto(*this);
    return n - hot.left;
}

// Neither is inlined into its caller: in a large caller (vantor_run's run
// loop) the hot state would share the registers with the caller's own and
// spill to the stack.
[[gnu::noinline, gnu::aligned(64)]] void Z80Cpu::step() { runSteps<true>(1); }

[[gnu::noinline, gnu::aligned(64)]] int Z80Cpu::run(int n) { return runSteps<false>(n); }

} // namespace corvel
