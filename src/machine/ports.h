#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

namespace corvel {

// Typed bytes waiting for the program, first in first out, without a size
// limit; while it is not empty it is the machine's interrupt request.
// A ring buffer whose storage doubles when it is full and is never given
// back, so a steady stream of keys allocates nothing once the queue has
// grown to the largest backlog.
class KeyQueue {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = uint8_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const uint8_t*;
        using reference = const uint8_t&;

        const_iterator() = default;
        const_iterator(const KeyQueue* queue, size_t index) : queue_(queue), index_(index) {}
        const uint8_t& operator*() const { return (*queue_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        const KeyQueue* queue_ = nullptr;
        size_t index_ = 0;
    };

    KeyQueue() = default;
    // A moved-from queue is empty and without storage.
    KeyQueue(KeyQueue&& other) noexcept { *this = std::move(other); }
    KeyQueue& operator=(KeyQueue&& other) noexcept {
        storage_ = std::move(other.storage_);
        capacity_ = std::exchange(other.capacity_, 0);
        head_ = std::exchange(other.head_, 0);
        count_ = std::exchange(other.count_, 0);
        return *this;
    }

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    // Bytes the storage holds before it has to grow again.
    size_t capacity() const { return capacity_; }

    // Appends a byte; false, with nothing appended, when the storage is full
    // and cannot grow.
    bool push_back(uint8_t value);
    // Removes the oldest byte; the queue must not be empty.
    void pop_front();
    // Empties the queue and keeps its storage.
    void clear() {
        head_ = 0;
        count_ = 0;
    }

    // index 0 is the oldest byte; index < size().
    const uint8_t& operator[](size_t index) const { return storage_[(head_ + index) & (capacity_ - 1)]; }
    const uint8_t& front() const { return (*this)[0]; }
    const uint8_t& back() const { return (*this)[count_ - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, count_); }

private:
    bool grow();

    std::unique_ptr<uint8_t[]> storage_;
    size_t capacity_ = 0; // zero or a power of two
    size_t head_ = 0;     // position of the oldest byte
    size_t count_ = 0;
};

extern KeyQueue keyQueue;
// Colour index 0-15 set by port 0x42.
extern uint8_t borderColour;

uint8_t handlePortRead(uint16_t port);
void handlePortWrite(uint16_t port, uint8_t value);
// Installs the two handlers into the global processor.
void attachPortHandlers();

// For a debugger, which must show a port without reading it: the last byte
// the program wrote to the port (low byte of the address; none since the
// reset), and whether the port is one the machine answers when read (an
// input: reading the key data port takes a key).
std::optional<uint8_t> lastPortWrite(uint8_t port);
bool isInputPort(uint8_t port);
void forgetPortWrites();

// Appends a byte; if the queue cannot grow the byte is dropped.
void pushKey(uint8_t value);
// Removes the oldest byte; the queue must not be empty.
uint8_t popKey();

} // namespace corvel
