#pragma once

#include <cstdint>
#include <deque>

namespace corvel {

// Typed bytes waiting for the program; while it is not empty it is the
// machine's interrupt request.
using KeyQueue = std::deque<uint8_t>;

extern KeyQueue keyQueue;
// Colour index 0-15 set by port 0x42.
extern uint8_t borderColour;

uint8_t handlePortRead(uint16_t port);
void handlePortWrite(uint16_t port, uint8_t value);
// Installs the two handlers into the global processor.
void attachPortHandlers();

// Appends a byte; if the queue cannot grow the byte is dropped.
void pushKey(uint8_t value);
// Removes the oldest byte; the queue must not be empty.
uint8_t popKey();

} // namespace corvel
