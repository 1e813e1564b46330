#pragma once

// Paths of the fixtures that the toolchains wrote when the tests were built,
// and small helpers for files the tests write themselves.

#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace corvel::debug::test {

inline std::string fixture(const std::string& name) {
    return std::string(CORVEL_DEBUG_FIXTURES) + "/" + name;
}
inline std::string programSource(const std::string& name) {
    return std::string(CORVEL_DEBUG_PROGRAMS) + "/" + name;
}

// A file in the test's own temporary folder with this content.
inline std::string writeTemporary(const std::string& name, const std::string& content) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The 1-based number of the first line of a source that contains text, so
// that tests name lines by what is on them.
inline int lineContaining(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
        if (line.find(text) != std::string::npos)
            return number;
    ADD_FAILURE() << "no line of " << path << " contains " << text;
    return 0;
}

} // namespace corvel::debug::test
