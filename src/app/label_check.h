#pragma once

// The loader's check of an assembler's symbol file beside the program: its
// labels must meet the bytes loaded, or the program was assembled for
// another address than it was loaded at.

#include "loader/program_loader.h"

namespace corvel {

// A warning when NAME.sym, .lbl or .label (pasmo's or z80asm's) beside the
// program has no label within the loaded bytes (or right after them).
void checkLabelsBesideProgram(const LoadedImage& image);

} // namespace corvel
