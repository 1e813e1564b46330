/*
 * Cuts a byte stream into Debug Adapter Protocol messages. feed appends bytes to buffer_, first
 * dropping any still owed to a skipped body. next looks from position_ for the blank line that
 * ends a header and reads its Content-Length. It then returns the body, starts skipping a body
 * over the limit, or breaks the stream for good. Consumed bytes stay in buffer_ until compact
 * erases them, and frameMessage writes the same framing for sending.
 */
#include "dap/dap_reader.h"

#include "debuginfo/debug_text.h"

#include <algorithm>
#include <cstring>

namespace corvel::debug {

namespace {

// The Content-Length of a header block (lines without their "\r\n"), or
// an error text.
std::optional<size_t> contentLength(std::string_view header, std::string& error) {
    // Stays empty until a Content-Length line is read; when there are several, the last one wins.
    std::optional<size_t> length;
    while (!header.empty()) {
        size_t end = header.find("\r\n");
        std::string_view line = header.substr(0, end);
        // The header was cut before its final "\r\n", so its last line has none and npos ends the
        // loop.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 2);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error = "bad header line (no ':')";
            return std::nullopt;
        }
        if (!equalsIgnoringCase(trim(line.substr(0, colon)), "Content-Length"))
            continue; // other fields (Content-Type) are allowed and ignored
        std::string_view value = trim(line.substr(colon + 1));
        std::optional<uint64_t> parsed = parseDigits(value, 10, SIZE_MAX);
        if (!parsed) {
            error = "bad Content-Length '" + std::string(value.substr(0, 40)) + "'";
            return std::nullopt;
        }
        length = size_t(*parsed);
    }
    if (!length)
        error = "header without Content-Length";
    return length;
}

} // namespace

void MessageReader::feed(const char* bytes, size_t count) {
    if (broken_)
        return;
    // Bytes owed to a skipped body are dropped before being stored: with 100 still owed and 130
    // arriving, 100 are dropped and the last 30 are buffered.
    if (skipRemaining_ > 0) {
        size_t skipped = std::min(skipRemaining_, count);
        skipRemaining_ -= skipped;
        bytes += skipped;
        count -= skipped;
    }
    buffer_.append(bytes, count);
}

void MessageReader::compact() {
    // Erases consumed bytes only once they are half the buffer or over 65536, so each small
    // message does not shift the rest: 600 read bytes of a 1000-byte buffer are erased.
    if (position_ > 0 && (position_ >= buffer_.size() / 2 || position_ > 65536)) {
        buffer_.erase(0, position_);
        position_ = 0;
    }
}

// feed() drops bytes while skipping; what is already buffered belongs to the body.
void MessageReader::dropSkippedBytes() {
    size_t skipped = std::min(skipRemaining_, buffer_.size() - position_);
    skipRemaining_ -= skipped;
    position_ += skipped;
    compact();
}

FramedMessage MessageReader::breakStream(std::string error) {
    broken_ = true;
    buffer_.clear();
    position_ = 0;
    return FramedMessage{{}, std::move(error), true};
}

std::optional<FramedMessage> MessageReader::next() {
    if (broken_)
        return std::nullopt;
    dropSkippedBytes();
    if (skipRemaining_ > 0)
        return std::nullopt;
    std::string_view unread(buffer_.data() + position_, buffer_.size() - position_);
    size_t headerEnd = unread.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) {
        // A blank line could still end a header of the longest length allowed.
        if (unread.size() < MaxHeaderBytes + 4)
            return std::nullopt;
        return breakStream("header longer than 4096 bytes");
    }
    if (headerEnd > MaxHeaderBytes)
        return breakStream("header longer than 4096 bytes");
    std::string error;
    std::optional<size_t> length = contentLength(unread.substr(0, headerEnd), error);
    if (!length)
        return breakStream(error);
    if (*length > MaxMessageBytes) {
        position_ += headerEnd + 4;
        skipRemaining_ = *length;
        dropSkippedBytes();
        return FramedMessage{{}, "message of " + std::to_string(*length) + " bytes is over the limit of " +
                                     std::to_string(MaxMessageBytes) + "; skipped"};
    }
    // Waits for the whole body: with headerEnd 20 and a length of 50, at least 74 unread bytes are
    // needed.
    if (unread.size() - headerEnd - 4 < *length)
        return std::nullopt;
    FramedMessage message{std::string(unread.substr(headerEnd + 4, *length)), {}};
    position_ += headerEnd + 4 + *length;
    compact();
    return message;
}

std::string frameMessage(const std::string& json) {
    return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

} // namespace corvel::debug
