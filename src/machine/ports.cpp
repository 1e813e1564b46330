#include "machine/ports.h"

#include "cpu/z80_cpu.h"
#include "machine/beeper.h"
#include "machine/terminal.h"

#include <cstdint>
#include <new>

namespace corvel {

KeyQueue keyQueue;
uint8_t borderColour = 0;

namespace {
// 0x100 | the byte written; 0 for a port not written since the reset.
uint16_t portWrites[256];
} // namespace

std::optional<uint8_t> lastPortWrite(uint8_t port) {
    if (portWrites[port] == 0)
        return std::nullopt;
    return uint8_t(portWrites[port]);
}

bool isInputPort(uint8_t port) { return port == 0x00 || port == 0x01 || port == 0x80 || port == 0x81; }

void forgetPortWrites() {
    for (uint16_t& write : portWrites)
        write = 0;
}

namespace {

uint8_t readKeyData() {
    if (keyQueue.empty())
        return 0x00;
    return popKey();
}

void writeBeeperLow(uint8_t value) {
    uint16_t frequency = beeper.frequency.load();
    beeper.frequency.store(uint16_t((frequency & 0xFF00) | value));
}

void writeBeeperHigh(uint8_t value) {
    uint16_t frequency = beeper.frequency.load();
    beeper.frequency.store(uint16_t(((value & 0x7F) << 8) | (frequency & 0x00FF)));
    beeper.enabled.store((value & 0x80) != 0);
}

} // namespace

uint8_t handlePortRead(uint16_t port) {
    switch (port & 0xFF) {
    case 0x00:
        return keyQueue.empty() ? 0x00 : 0xFF;
    case 0x80:
        return keyQueue.empty() ? 0x02 : 0x03; // bit 1: output never waits
    case 0x01:
    case 0x81:
        return readKeyData();
    default:
        return 0x00;
    }
}

void handlePortWrite(uint16_t port, uint8_t value) {
    portWrites[port & 0xFF] = uint16_t(0x100 | value);
    switch (port & 0xFF) {
    case 0x01:
    case 0x81:
        terminal.putChar(value);
        break;
    case 0x40:
        writeBeeperLow(value);
        break;
    case 0x41:
        writeBeeperHigh(value);
        break;
    case 0x42:
        borderColour = value & 0x0F;
        break;
    default:
        break;
    }
}

void attachPortHandlers() {
    cpu.writePort = handlePortWrite;
    cpu.readPort = handlePortRead;
}

void pushKey(uint8_t value) {
    // A queue that cannot grow drops the byte: losing one keystroke is better
    // than stopping the machine.
    keyQueue.push_back(value);
}

uint8_t popKey() {
    uint8_t value = keyQueue.front();
    keyQueue.pop_front();
    return value;
}

bool KeyQueue::push_back(uint8_t value) {
    if (count_ == capacity_ && !grow())
        return false;
    storage_[(head_ + count_) & (capacity_ - 1)] = value;
    ++count_;
    return true;
}

void KeyQueue::pop_front() {
    head_ = (head_ + 1) & (capacity_ - 1);
    --count_;
}

bool KeyQueue::grow() {
    constexpr size_t FirstCapacity = 256;
    if (capacity_ > SIZE_MAX / 2)
        return false;
    size_t newCapacity = capacity_ == 0 ? FirstCapacity : capacity_ * 2;
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[newCapacity]);
    if (!larger)
        return false;
    // The bytes move to the front of the new storage, oldest first, so a
    // queue that had wrapped round is straight again.
    for (size_t i = 0; i < count_; ++i)
        larger[i] = (*this)[i];
    storage_ = std::move(larger);
    capacity_ = newCapacity;
    head_ = 0;
    return true;
}

} // namespace corvel
