#include "cpu/deliberate_differences.h"
#include "cpu/z80_cpu.h"

namespace corvel {

// ED-prefixed instructions, decoded on the byte after ED: x = bits 7-6,
// y = bits 5-3, z = bits 2-0, p = y / 2 (a register pair), q = y % 2.
// Second bytes without an instruction do nothing.
// Coarse cycle count: ED instructions charge nothing, except 5 for each
// repetition of a repeating block instruction.
template <bool Watched>
int Z80Cpu::executeED(int stepsLeft) {
    const uint8_t opcode = fetchByte();
    const uint8_t x = opcode >> 6;
    const uint8_t y = (opcode >> 3) & 7;
    const uint8_t z = opcode & 7;
    const uint8_t p = y >> 1;
    const uint8_t q = y & 1;

    if (x == 1) {
        switch (z) {
        case 0: { // IN r,(C); unlike a Z80, ED 70 reads no port
            if (y == 6)
                break;
            const uint8_t value = readPort ? readPort(bc()) : 0x00;
            F = uint8_t((F & FlagC) | signZeroParityFlags.flags[value]);
            setReg8<Watched>(y, value);
            break;
        }
        case 1: // OUT (C),r; unlike a Z80, ED 71 writes nothing
            if (y != 6 && writePort)
                writePort(bc(), reg8<Watched>(y));
            break;
        case 2: { // SBC HL,rr (q = 0), ADC HL,rr (q = 1)
            const int h = hl();
            const int s = reg16(p);
            const int difference = q == 0 ? h - s - (F & FlagC) : h + s + (F & FlagC);
            const auto result = uint16_t(difference);
            const int overflow = q == 0 ? (h ^ difference) & (h ^ s) : ~(h ^ s) & (h ^ difference);
            F = uint8_t((result >> 8 & FlagS) | (result == 0 ? FlagZ : 0) |
                        ((h ^ s ^ difference) >> 8 & FlagH) | (overflow & 0x8000 ? FlagPV : 0) |
                        (q == 0 ? FlagN : 0) | (difference < 0 || difference > 0xFFFF ? FlagC : 0));
            setHL(result);
            break;
        }
        case 3: // LD (nn),rr; LD rr,(nn)
            if (q == 0) // LD (nn),rr
                writeWord<Watched>(fetchWord(), reg16(p));
            else // LD rr,(nn)
                setReg16(p, readWord<Watched>(fetchWord()));
            break;
        case 4: // NEG
            A = sub8(0, A, 0);
            break;
        case 5: // RETN, RETI
            iff1 = iff2;
            PC = pop16<Watched>();
            break;
        case 6: // IM 0, IM 1, IM 2
            // Unlike a Z80, ED 4E and ED 6E leave the interrupt mode alone.
            if ((y & 3) == 0)
                interruptMode = 0;
            else if ((y & 3) == 2)
                interruptMode = 1;
            else if ((y & 3) == 3)
                interruptMode = 2;
            break;
        default: // LD I,A; LD R,A; LD A,I; LD A,R; RRD; RLD
            switch (y) {
            case 0: I = A; break; // LD I,A
            case 1: R = A; break; // LD R,A
            case 2:               // LD A,I
            case 3:               // LD A,R
                A = y == 2 ? I : R;
                F = uint8_t((F & FlagC) | (A & FlagS) | (A == 0 ? FlagZ : 0) | (iff2 ? FlagPV : 0));
                break;
            case 4: { // RRD
                const uint16_t address = hl();
                const uint8_t m = readMemory<Watched>(address);
                writeMemory<Watched>(address, uint8_t(A << 4 | m >> 4));
                A = uint8_t((A & 0xF0) | (m & 0x0F));
                F = uint8_t((F & FlagC) | signZeroParityFlags.flags[A]);
                break;
            }
            case 5: { // RLD
                const uint16_t address = hl();
                const uint8_t m = readMemory<Watched>(address);
                writeMemory<Watched>(address, uint8_t(m << 4 | (A & 0x0F)));
                A = uint8_t((A & 0xF0) | m >> 4);
                F = uint8_t((F & FlagC) | signZeroParityFlags.flags[A]);
                break;
            }
            default: break; // ED 77, ED 7F: nothing
            }
            break;
        }
        return 0;
    }

    if (x != 2 || z > 3 || y < 4)
        return 0;

    // Block instructions: y 4 increments, 5 decrements, 6 and 7 repeat; z
    // selects transfer, compare, input or output. A repeating instruction
    // does one element per step and moves PC back onto its 0xED byte.
    // Within a batch (stepsLeft > 0) the following steps that would fetch
    // the same instruction again run here, each fetching its two bytes.
    const int delta = (y & 1) ? -1 : 1;
    const bool repeating = y & 2;
    int repetitions = 0;
repeat:
    const uint16_t address = hl();
    setHL(uint16_t(address + delta));
    bool again;
    switch (z) {
    case 0: { // LDI, LDD, LDIR, LDDR
        const uint16_t destination = de();
        writeMemory<Watched>(destination, readMemory<Watched>(address));
        setDE(uint16_t(destination + delta));
        const auto count = uint16_t(bc() - 1);
        setBC(count);
        F = uint8_t((F & (FlagS | FlagZ | UncomputedFlagBits | FlagC)) | (count != 0 ? FlagPV : 0));
        again = count != 0;
        break;
    }
    case 1: { // CPI, CPD, CPIR, CPDR
        const uint8_t m = readMemory<Watched>(address);
        const auto count = uint16_t(bc() - 1);
        setBC(count);
        const int difference = A - m;
        F = uint8_t((F & FlagC) | (difference & FlagS) | (uint8_t(difference) == 0 ? FlagZ : 0) |
                    ((A ^ m ^ difference) & FlagH) | (count != 0 ? FlagPV : 0) | FlagN);
        again = count != 0 && A != m;
        break;
    }
    case 2: { // INI, IND, INIR, INDR
        writeMemory<Watched>(address, readPort ? readPort(bc()) : 0x00);
        --B;
        // Unlike a Z80, F is simply Z from B and N.
        F = B == 0 ? BlockIOFlagsBZero : BlockIOFlagsBNonZero;
        again = B != 0;
        break;
    }
    default: // OUTI, OUTD, OTIR, OTDR: unlike a Z80, the port carries the old B
        if (writePort)
            writePort(bc(), readMemory<Watched>(address));
        --B;
        F = B == 0 ? BlockIOFlagsBZero : BlockIOFlagsBNonZero;
        again = B != 0;
        break;
    }
    if (!repeating || !again)
        return repetitions;
    cycles += 5;
    // The next step starts at the ED byte again: unless the batch ends here
    // or the instruction wrote over its own bytes, it runs in this call.
    if (repetitions == stepsLeft || memory[uint16_t(PC - 2)] != 0xED || memory[uint16_t(PC - 1)] != opcode) {
        PC = uint16_t(PC - 2);
        return repetitions;
    }
    ++repetitions;
    advanceR();
    advanceR();
    goto repeat;
}

template int Z80Cpu::executeED<true>(int);
template int Z80Cpu::executeED<false>(int);

} // namespace corvel
