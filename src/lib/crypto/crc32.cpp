// SPDX-License-Identifier: MIT
#include "crc32.h"

#include <array>

namespace {

constexpr INT32U kPolynomial = 0xEDB88320u;

// Eight right shifts of the index, with the polynomial XORed in whenever the bit shifted out is 1.
constexpr INT32U TableEntry(INT32U index) {
    INT32U c = index;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
    return c;
}

constexpr std::array<INT32U, 256> MakeTable() {
    std::array<INT32U, 256> table{};
    for (INT32U i = 0; i < 256; ++i) table[i] = TableEntry(i);
    return table;
}

// Entry 1 must equal the standard table's known value, so the build fails if the generator is
// broken.
static_assert(MakeTable()[1] == 0x77073096u);

}  // namespace

// Filled at build time; crc32_gen recomputes the same values.
constinit std::array<INT32U, 256> crc32_table = MakeTable();

INT32U crc32(const INT8U* data, INT32U length, INT32U crc) {
    // Null data or a zero length returns the register unchanged.
    if (data == nullptr) return crc;
    // One table look-up per byte, indexed by the low byte of register XOR data.
    for (INT32U i = 0; i < length; ++i) crc = crc32_table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

void crc32_gen(void) {
    for (INT32U i = 0; i < 256; ++i) crc32_table[i] = TableEntry(i);
}
