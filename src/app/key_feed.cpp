/*
 * Feeds vantor_run's key queue once a frame, first with the --input text and then with at most one
 * non-blocking read of standard input. Each batch becomes the current chunk, and collectInput
 * pulls its keys through poll_'s callback nextKey. The chunk points into text_ or buffer_, and
 * deliver drains it (or stops at Ctrl-]) before returning, so clearing text_ and reusing buffer_
 * afterwards is sound.
 */
#include "app/key_feed.h"

#include <cerrno>
#include <cstdint>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include "machine/ports.h"

namespace corvel {

KeyFeed::KeyFeed(const std::string& text, int fd) : text_(text), fd_(fd) {
    readingInput_ = fd >= 0;
    terminal_ = readingInput_ && isatty(fd);
    // Only this text callback is set and keysDown stays empty, so every byte reaches collectInput
    // as a typed character.
    poll_.nextCharPressed = [this]() { return nextKey(); };
}

void KeyFeed::feedFrame() {
    if (!text_.empty()) {
        deliver(text_.data(), text_.size());
        // Cleared so the text is delivered once and moreCanArrive depends on standard input alone.
        text_.clear();
    }
    readAvailableInput();
}

void KeyFeed::deliver(const char* bytes, size_t count) {
    chunk_ = bytes;
    chunkSize_ = count;
    position_ = 0;
    collectInput(poll_);
}

int KeyFeed::nextKey() {
    while (position_ < chunkSize_ && !endRequested_) {
        uint8_t byte = uint8_t(chunk_[position_++]);
        // 0 ends collectInput's poll and is never a key.
        if (byte == 0)
            continue;
        if (terminal_ && byte == ConsoleEndKey) {
            endRequested_ = true;
            break;
        }
        if (terminal_ && byte == 0x7F)
            return 8;
        // For example, "ab\n" gives 97, 98, 13.
        return byte == '\n' ? 13 : byte;
    }
    // Returning 0 ends the poll; after Ctrl-] the chunk's remaining bytes are dropped.
    return 0;
}

void KeyFeed::readAvailableInput() {
    // One read a frame, only up to MaxWaitingKeys keys in the queue.
    if (!readingInput_ || endRequested_ || keyQueue.size() >= MaxWaitingKeys)
        return;
    for (;;) {
        pollfd request{fd_, POLLIN, 0};
        int ready = ::poll(&request, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        if (request.revents & POLLNVAL) {
            readingInput_ = false;
            return;
        }
        // The read leaves no more room than the queue has: with 250 keys waiting, at most 6 bytes
        // are read.
        ssize_t count = ::read(fd_, buffer_, MaxWaitingKeys - keyQueue.size());
        // No bytes yet or a signal: try again next frame, input still open.
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count <= 0) { // end of input, or an error that will not pass
            readingInput_ = false;
            return;
        }
        deliver(buffer_, size_t(count));
        return;
    }
}

void KeyFeed::waitForInput(std::chrono::nanoseconds timeout) {
    if (!readingInput_) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    // The timeout truncates to whole milliseconds, so a 16666666 ns frame waits at most 16 ms.
    pollfd request{fd_, POLLIN, 0};
    ::poll(&request, 1, int(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
}

} // namespace corvel
