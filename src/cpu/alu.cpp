/*
 * Computes Z80Cpu's 8- and 16-bit arithmetic and logic results and the flags they leave. add8 and
 * sub8 rebuild F from nothing, and alu8 applies the eight ALU operations, selected by index 0-7,
 * to A. inc8 and dec8 keep C, and add16 keeps S, Z and PV. No helper computes bits 5 and 3.
 */
#include "cpu/z80_cpu.h"

namespace corvel {

namespace {
// S is copied from the result's bit 7; Z is set for a zero result.
uint8_t signZero(uint8_t r) { return uint8_t((r & FlagS) | (r == 0 ? FlagZ : 0)); }
} // namespace

uint8_t Z80Cpu::add8(uint8_t a, uint8_t v, int carryIn) {
    unsigned sum = unsigned(a) + v + unsigned(carryIn);
    uint8_t r = uint8_t(sum);
    // H is the carry into bit 4, found in a ^ v ^ r. Overflow needs operands of equal sign and a
    // result of the other sign; bit 7 shifted right by 5 lands on PV. 0x7F + 0x01 = 0x80 sets S, H
    // and PV.
    F = uint8_t(signZero(r) | ((a ^ v ^ r) & FlagH) | (((~(a ^ v) & (a ^ r)) >> 5) & FlagPV) |
                (sum > 0xFF ? FlagC : 0));
    return r;
}

uint8_t Z80Cpu::sub8(uint8_t a, uint8_t v, int borrowIn) {
    int difference = int(a) - int(v) - borrowIn;
    uint8_t r = uint8_t(difference);
    // Here overflow needs operands of different sign and a result whose sign differs from a. 0x80
    // - 0x01 = 0x7F sets H and PV; C is set only when the difference goes below zero.
    F = uint8_t(signZero(r) | ((a ^ v ^ r) & FlagH) | ((((a ^ r) & (a ^ v)) >> 5) & FlagPV) |
                FlagN | (difference < 0 ? FlagC : 0));
    return r;
}

void Z80Cpu::alu8(int index, uint8_t v) {
    switch (index) {
    case 0: A = add8(A, v, 0); break;
    case 1: A = add8(A, v, F & FlagC); break;
    case 2: A = sub8(A, v, 0); break;
    case 3: A = sub8(A, v, F & FlagC); break;
    case 4:
        A &= v;
        // AND sets H. The three logic operations clear N and C and put parity in PV.
        F = uint8_t(signZero(A) | FlagH | (parityEven(A) ? FlagPV : 0));
        break;
    case 5:
        A ^= v;
        F = uint8_t(signZero(A) | (parityEven(A) ? FlagPV : 0));
        break;
    case 6:
        A |= v;
        F = uint8_t(signZero(A) | (parityEven(A) ? FlagPV : 0));
        break;
    // The SUB result is dropped.
    default: sub8(A, v, 0); break; // CP: flags of SUB, A kept
    }
}

uint8_t Z80Cpu::inc8(uint8_t v) {
    uint8_t r = uint8_t(v + 1);
    // H is set when the low nibble rolls over from F; PV is set only for 0x7F becoming 0x80.
    F = uint8_t((F & FlagC) | signZero(r) | ((v & 0x0F) == 0x0F ? FlagH : 0) |
                (v == 0x7F ? FlagPV : 0));
    return r;
}

uint8_t Z80Cpu::dec8(uint8_t v) {
    uint8_t r = uint8_t(v - 1);
    // H is set when the low nibble borrows from 0; PV is set only for 0x80 becoming 0x7F.
    F = uint8_t((F & FlagC) | signZero(r) | ((v & 0x0F) == 0x00 ? FlagH : 0) |
                (v == 0x80 ? FlagPV : 0) | FlagN);
    return r;
}

uint16_t Z80Cpu::add16(uint16_t x, uint16_t v) {
    unsigned sum = unsigned(x) + v;
    // H is the carry out of bit 11: bit 12 of x ^ v ^ sum, shifted right by 8 to bit 4. 0x0FFF +
    // 0x0001 sets H; N is cleared.
    F = uint8_t((F & (FlagS | FlagZ | FlagPV)) | (((x ^ v ^ sum) >> 8) & FlagH) |
                (sum > 0xFFFF ? FlagC : 0));
    return uint16_t(sum);
}

} // namespace corvel
