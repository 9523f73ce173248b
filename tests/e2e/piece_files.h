// Helpers of the break and restore tests: file contents that show a
// misplaced byte, and piece files written from the format's own fields.
#pragma once

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>

#include "support/test_platform.h"

namespace ferrix::testing {

// Bytes that differ from position to position and from seed to seed.
inline std::string Pattern(std::size_t size, unsigned seed) {
    std::mt19937 bits(seed);
    std::string s(size, '\0');
    for (auto& ch : s) ch = static_cast<char>(bits() >> 24);
    return s;
}

// A piece header spelled out field by field: signature and version, the name
// in a field of 12, the number in two characters, FINAL or five blanks, the
// end marker.
inline std::string PieceHeader(const std::string& name12, const std::string& number2, bool final) {
    std::string field = name12;
    field.resize(12, ' ');
    return "Valdrun Systems FERRIX 2.10 Broken File " + field + " " + number2 + " " +
           (final ? "FINAL" : "     ") + "              VREND";
}

// Writes a piece file: its header (number in two digits) and `data`.
inline void WritePiece(const std::filesystem::path& file, const std::string& storedName, int number,
                       bool final, const std::string& data) {
    const std::string digits = (number < 10 ? "0" : "") + std::to_string(number);
    TestPlatform::WriteFile(file, PieceHeader(storedName, digits, final) + data);
}

inline std::string HeaderOf(const std::filesystem::path& piece) {
    return TestPlatform::ReadFile(piece).substr(0, 80);
}

inline std::string DataOf(const std::filesystem::path& piece) {
    return TestPlatform::ReadFile(piece).substr(80);
}

}  // namespace ferrix::testing
