#pragma once

// The Debug Adapter Protocol's framing: "Content-Length: N\r\n\r\n" and N
// bytes of JSON. Bytes arrive in any pieces; whole messages come out. A
// message longer than MaxMessageBytes is skipped without being stored, so a
// huge length costs no memory, and a header that makes no sense is dropped
// up to its blank line; both are reported so that the sender gets an error.

#include <cstddef>
#include <optional>
#include <string>

namespace corvel::debug {

struct FramedMessage {
    std::string body;  // the JSON text, when error is empty
    std::string error; // why a message was dropped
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
    void compact();
    void dropSkippedBytes();
};

// Frames one JSON text for sending.
std::string frameMessage(const std::string& json);

} // namespace corvel::debug
