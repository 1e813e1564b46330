/*
 * Tests the pieces of a share link: base64url text without padding, raw deflate that a browser's
 * 'deflate-raw' can undo, and the fragment that joins them with optional address and format
 * fields. It also checks runHeadless's exit codes when --share-link has no program it can load.
 * inflateRaw uses zlib with a negative window size to read a stream with no zlib header or
 * trailer, and expects the stream to end cleanly.
 */
#include "app/share_link.h"

#include "app/headless_runner.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

namespace corvel {
namespace {

std::vector<uint8_t> bytesOf(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// What the page does: raw inflate (the browser's 'deflate-raw').
std::vector<uint8_t> inflateRaw(const std::vector<uint8_t>& packed) {
    z_stream stream{};
    // Negative window bits select raw deflate with a 32 KiB window and no header or checksum.
    inflateInit2(&stream, -15);
    // Z_FINISH in a single call needs all output to fit, so the 128 KiB buffer is twice the
    // largest 64 KiB input; otherwise the result is not Z_STREAM_END.
    std::vector<uint8_t> out(1 << 17);
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = uInt(packed.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_EQ(result, Z_STREAM_END);
    return out;
}

TEST(ShareLink, Base64UrlUsesTheUrlAlphabetWithoutPadding) {
    const struct {
        std::vector<uint8_t> bytes;
        std::string text;
    } cases[] = {
        {{}, ""},
        {bytesOf("f"), "Zg"},
        {bytesOf("fo"), "Zm8"},
        {bytesOf("foo"), "Zm9v"},
        {bytesOf("foob"), "Zm9vYg"},
        {{0xFB, 0xFF, 0xBF}, "-_-_"}, // '+' and '/' in plain base64
        {{0x00, 0x10, 0x83}, "ABCD"},
    };
    // For 0x00 0x10 0x83 the 6-bit groups are 0, 1, 2, 3, giving ABCD; shorter tails such as "f"
    // give two characters and no '='.
    for (const auto& c : cases)
        EXPECT_EQ(base64UrlEncode(c.bytes), c.text);
}

TEST(ShareLink, DeflatedBytesInflateToTheProgram) {
    std::vector<uint8_t> program(65536);
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = uint8_t(i * 7 ^ (i >> 8)); // the whole address space, little repetition
    // The cases are empty input, a short program, and a full 65536-byte image that deflate can't
    // shrink much.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{}, bytesOf("\x3E\x41\xD3\x81\x76"), program})
        EXPECT_EQ(inflateRaw(deflateRaw(bytes)), bytes);
}

TEST(ShareLink, FragmentNamesTheAddressOrTheHexFormat) {
    const std::vector<uint8_t> bytes = bytesOf("\x76");
    const std::string program = "#program=" + base64UrlEncode(deflateRaw(bytes));
    // Address 0 without hex format adds nothing; any other address follows as four uppercase hex
    // digits, so 0x00AB gives 00AB.
    EXPECT_EQ(shareLinkFragment(bytes, 0x0000, false), program);
    EXPECT_EQ(shareLinkFragment(bytes, 0x8000, false), program + "&address=8000");
    EXPECT_EQ(shareLinkFragment(bytes, 0x00AB, false), program + "&address=00AB");
    EXPECT_EQ(shareLinkFragment(bytes, 0x0000, true), program + "&format=hex");
}

TEST(ShareLink, VantorRunMakesNoLinkWithoutALoadableProgram) {
    const struct {
        std::vector<const char*> arguments;
        int exitCode;
    } cases[] = {
        {{"vantor_run", "--share-link"}, 2},
        {{"vantor_run", "--share-link", "/nonexistent/program.bin"}, 1},
        {{"vantor_run", "--share-link=http://example.invalid/", "/nonexistent/program.hex"}, 1},
        {{"vantor_run", "--share-link", "/dev/zero"}, 1}, // endless: too large for a link
        {{"vantor_run", "--share-link", "/"}, 1},         // a folder
    };
    // Exit code 2 means no program path was given, and 1 means the path could not be loaded: a
    // missing file, the endless /dev/zero, or a folder.
    for (const auto& c : cases)
        EXPECT_EQ(runHeadless(int(c.arguments.size()), c.arguments.data(), -1), c.exitCode)
            << c.arguments.back();
}

} // namespace
} // namespace corvel
