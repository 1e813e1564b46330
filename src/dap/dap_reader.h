#pragma once

// The Debug Adapter Protocol's framing: "Content-Length: N\r\n\r\n" and N
// bytes of JSON. Bytes arrive in any pieces; whole messages come out. A
// message longer than MaxMessageBytes is skipped without being stored, so a
// huge length costs no memory, and reported. After a header that makes no
// sense nothing that follows can be trusted to start a message: the reader
// reports it once, as broken, and takes nothing more.

#include <cstddef>
#include <optional>
#include <string>

namespace corvel::debug {

struct FramedMessage {
    std::string body;  // the JSON text, when error is empty
    std::string error; // why a message was dropped
    bool broken = false; // the stream cannot be read any further
};

class MessageReader {
public:
    static constexpr size_t MaxMessageBytes = 4u << 20;
    static constexpr size_t MaxHeaderBytes = 4096;

    void feed(const char* bytes, size_t count);
    // The next whole message or framing fault, oldest first.
    std::optional<FramedMessage> next();

private:
    std::string buffer_;
    size_t position_ = 0;      // start of unread bytes in buffer_
    size_t skipRemaining_ = 0; // body bytes of an over-long message still to drop
    bool broken_ = false;
    FramedMessage breakStream(std::string error);
    void compact();
    void dropSkippedBytes();
};

// Frames one JSON text for sending.
std::string frameMessage(const std::string& json);

} // namespace corvel::debug
