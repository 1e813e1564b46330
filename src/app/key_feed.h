#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "app/keyboard_input.h"

namespace corvel {

// Keys waiting in the machine's queue up to which standard input is read;
// the rest waits in the pipe, so a source that never ends keeps memory flat.
constexpr size_t MaxWaitingKeys = 256;
// On a terminal this key (Ctrl-]) ends the run and never reaches the program.
constexpr unsigned char ConsoleEndKey = 0x1D;

// vantor_run's keys: the --input text first, then what standard input
// delivers, each handed to collectInput at the start of a frame. Standard
// input passes through a fixed buffer, so no frame allocates however much
// arrives.
class KeyFeed {
public:
    // Standard input is read when fd is not negative. A terminal gives keys
    // as typed (Backspace's 7F as 08) and Ctrl-] asks for the end.
    KeyFeed(const std::string& text, int fd);

    void feedFrame();
    // Keys that have not reached the queue yet, or an input not yet ended.
    bool moreCanArrive() const { return !text_.empty() || readingInput_; }
    bool endRequested() const { return endRequested_; }
    // Blocks until standard input has bytes, it ends, or timeout passes.
    void waitForInput(std::chrono::nanoseconds timeout);

private:
    void deliver(const char* bytes, size_t count);
    int nextKey();
    void readAvailableInput();

    std::string text_;
    const char* chunk_ = nullptr;
    size_t chunkSize_ = 0;
    size_t position_ = 0;
    int fd_;
    bool readingInput_ = false;
    bool terminal_ = false;
    bool endRequested_ = false;
    KeyboardPoll poll_;
    char buffer_[MaxWaitingKeys];
};

} // namespace corvel
