// SPDX-License-Identifier: MIT
// Byte strings written as hexadecimal pairs ("FF FE 00 01") for table-driven tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Spaces are dropped before pairing, so "0102 03" reads as 01 02 03. A trailing odd digit is
// ignored, and a pair with no leading hex digit makes std::stoul throw.
inline std::vector<std::uint8_t> HexBytes(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') digits += c;
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Uppercase pairs with one space between them and none at the ends; the 4-byte buffer holds a
// space, two digits and the terminator.
inline std::string HexString(const std::uint8_t* data, std::size_t size) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof(pair), i == 0 ? "%02X" : " %02X", data[i]);
        text += pair;
    }
    return text;
}
