#pragma once

// The benchmark's workloads, shared by the processor benchmark (cpu_bench)
// and the whole-program one (z80ex_run writes them as images for
// vantor_run and runs them on z80ex).

#include <cstddef>
#include <cstdint>

namespace corvel {

// (a) A tight counting loop:
//   0000 01 00 00     start: ld bc,0
//   0003 03           loop:  inc bc
//   0004 78                  ld a,b
//   0005 B1                  or c
//   0006 20 FB               jr nz,loop
//   0008 C3 00 00            jp start
inline constexpr uint8_t countingLoop[] = {0x01, 0x00, 0x00, 0x03, 0x78, 0xB1, 0x20, 0xFB, 0xC3, 0x00, 0x00};

// (b) A memory and ALU mix: LDIR, CALL/RET, PUSH/POP, (IX+d) loads and ALU.
//   0000 31 00 00     start: ld sp,0
//   0003 DD 21 00 40         ld ix,0x4000
//   0007 21 00 20     outer: ld hl,0x2000
//   000A 11 00 30            ld de,0x3000
//   000D 01 10 00            ld bc,16
//   0010 ED B0               ldir
//   0012 06 20               ld b,32
//   0014 CD 2A 00     inner: call work
//   0017 C5                  push bc
//   0018 DD 7E 03            ld a,(ix+3)
//   001B DD 86 05            add a,(ix+5)
//   001E DD 77 07            ld (ix+7),a
//   0021 DD AE 01            xor (ix+1)
//   0024 C1                  pop bc
//   0025 10 ED               djnz inner
//   0027 C3 07 00            jp outer
//   002A 7E           work:  ld a,(hl)
//   002B 23                  inc hl
//   002C 83                  add a,e
//   002D 5F                  ld e,a
//   002E E6 0F               and 0x0f
//   0030 C9                  ret
inline constexpr uint8_t memoryAluMix[] = {
    0x31, 0x00, 0x00, 0xDD, 0x21, 0x00, 0x40, 0x21, 0x00, 0x20, 0x11, 0x00, 0x30, 0x01, 0x10, 0x00, 0xED,
    0xB0, 0x06, 0x20, 0xCD, 0x2A, 0x00, 0xC5, 0xDD, 0x7E, 0x03, 0xDD, 0x86, 0x05, 0xDD, 0x77, 0x07, 0xDD,
    0xAE, 0x01, 0xC1, 0x10, 0xED, 0xC3, 0x07, 0x00, 0x7E, 0x23, 0x83, 0x5F, 0xE6, 0x0F, 0xC9};

struct Workload {
    const char* name;
    const uint8_t* bytes;
    size_t size;
};
inline const Workload workloads[] = {
    {"counting_loop", countingLoop, sizeof countingLoop},
    {"memory_alu_mix", memoryAluMix, sizeof memoryAluMix},
};

} // namespace corvel
