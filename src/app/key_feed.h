#pragma once

#include <cstddef>
#include <string>

#include "app/keyboard_input.h"

namespace corvel {

// vantor_run's keys: the --input text first, then what standard input
// delivers, each handed to collectInput at the start of a frame. Standard
// input passes through a fixed buffer, so no frame allocates however much
// arrives.
class KeyFeed {
public:
    // Standard input is read when fd is not negative and not a terminal.
    KeyFeed(const std::string& text, int fd);

    void feedFrame();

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
    KeyboardPoll poll_;
    char buffer_[4096];
};

} // namespace corvel
