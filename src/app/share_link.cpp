#include "app/share_link.h"

#include <cstdio>
#include <fstream>

#include <zlib.h>

#include "loader/program_loader.h"

namespace corvel {

std::string base64UrlEncode(std::span<const uint8_t> bytes) {
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (left > 1)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (left > 2)
            group |= bytes[i + 2];
        // Without '=' padding: a link's fragment needs none.
        const size_t characters = left >= 3 ? 4 : left + 1;
        for (size_t k = 0; k < characters; ++k)
            text += Alphabet[(group >> (18 - 6 * k)) & 0x3F];
    }
    return text;
}

std::vector<uint8_t> deflateRaw(std::span<const uint8_t> bytes) {
    z_stream stream{};
    // Negative window bits: raw deflate, as the browser's 'deflate-raw'.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> packed(deflateBound(&stream, uLong(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = uInt(bytes.size());
    stream.next_out = packed.data();
    stream.avail_out = uInt(packed.size());
    deflate(&stream, Z_FINISH); // the bound leaves room for everything in one call
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

std::string shareLinkFragment(std::span<const uint8_t> fileBytes, uint16_t address, bool intelHex) {
    std::string fragment = "#program=" + base64UrlEncode(deflateRaw(fileBytes));
    if (intelHex) {
        fragment += "&format=hex";
    } else if (address != 0) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", unsigned(address));
        fragment += std::string("&address=") + text;
    }
    return fragment;
}

int printShareLink(const std::string& pageUrl, const LaunchSettings& program) {
    if (!program.programPath) {
        std::fputs("Error: --share-link needs a program file\n", stderr);
        return 2;
    }
    const std::string& programPath = *program.programPath;
    // At most one byte more than the loader takes, so an endless file ends the read.
    std::ifstream file(programPath, std::ios::binary);
    std::vector<uint8_t> bytes(MaxIntelHexSize + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file && !file.eof()) {
        std::fprintf(stderr, "Error: can't read '%s'\n", programPath.c_str());
        return 1;
    }
    bytes.resize(size_t(file.gcount()));
    if (bytes.size() > MaxIntelHexSize) {
        std::fprintf(stderr, "Error: '%s' is larger than a program can be (%zu bytes)\n",
                     programPath.c_str(), MaxIntelHexSize);
        return 1;
    }
    // Only a program the machine loads becomes a link; the loader says why not. (A file
    // that cannot be read twice, a FIFO, was read above and fails here.)
    setLoaderMessageStream(stderr);
    if (!startMachine(program))
        return 1;
    const std::string link =
        pageUrl + shareLinkFragment(bytes, program.loadAddress, isIntelHexName(programPath.c_str()));
    std::printf("%s\n", link.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

} // namespace corvel
