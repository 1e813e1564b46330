#pragma once

// The program's terminal output on the host's terminal. The host's terminal
// understands far more than the machine's (alternate screens, window titles,
// hidden cursors, OSC strings, 8-bit controls), so a program must not reach
// it directly: each byte goes through a copy of the machine's own escape
// parser, and only what the machine's terminal carries out is passed on, in
// the host's words. Everything else is dropped or shown as "?", as the
// machine shows it.

#include <cstdint>
#include <string>

#include "machine/terminal.h"

namespace corvel {

class ConsoleOutput {
public:
    // Appends to out what byte makes the machine's terminal do.
    void put(uint8_t byte, std::string& out);
    // What puts the host's colours back after a run that changed them.
    std::string finish() const;

private:
    void finishSequence(uint8_t finalByte, std::string& out);

    Terminal parser_; // the machine's parser; its grid is not read
    bool coloursChanged_ = false;
};

} // namespace corvel
