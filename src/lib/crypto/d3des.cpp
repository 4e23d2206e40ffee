// SPDX-License-Identifier: MIT
#include "d3des.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

// Tables of FIPS 46-3. Bit positions are numbered from 1 at the most significant bit, as there.

constexpr int kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr int kPermutationP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr int kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr int kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr int kKeyRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr INT8U kSBoxes[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}},
};

// Output bit i (1-based, from the most significant) is input bit table[i-1] of an inBits-wide value.
constexpr INT64U Permute(INT64U in, int inBits, const int* table, int outBits) {
    INT64U out = 0;
    for (int i = 0; i < outBits; ++i) out = (out << 1) | ((in >> (inBits - table[i])) & 1u);
    return out;
}

// The final permutation is the inverse of the initial one.
constexpr std::array<int, 64> InvertPermutation(const int* table) {
    std::array<int, 64> inverse{};
    for (int i = 0; i < 64; ++i) inverse[table[i] - 1] = i + 1;
    return inverse;
}
// The initial permutation as five exchanges of bit groups between the halves and two rotations
// (no tables, so no cache lines to miss); the final permutation undoes the same steps in reverse.
// The compiler checks both against the standard's tables below.
struct Halves {
    INT32U left;
    INT32U right;
};

// Exchanges the bits of `a` selected by mask << shift with the bits of `b` selected by mask. Applied
// twice, it gives back what it was given.
constexpr void SwapBitGroups(INT32U& a, INT32U& b, int shift, INT32U mask) {
    const INT32U work = ((a >> shift) ^ b) & mask;
    b ^= work;
    a ^= work << shift;
}

constexpr Halves InitialPermutation(INT64U block) {
    INT32U left = static_cast<INT32U>(block >> 32), right = static_cast<INT32U>(block);
    SwapBitGroups(left, right, 4, 0x0F0F0F0Fu);
    SwapBitGroups(left, right, 16, 0x0000FFFFu);
    SwapBitGroups(right, left, 2, 0x33333333u);
    SwapBitGroups(right, left, 8, 0x00FF00FFu);
    right = std::rotl(right, 1);
    SwapBitGroups(left, right, 0, 0xAAAAAAAAu);
    return {left, std::rotr(right, 1)};
}

// Takes the halves as the last round leaves them, already exchanged (left = R16, right = L16).
constexpr INT64U FinalPermutation(Halves halves) {
    INT32U left = halves.left, right = std::rotl(halves.right, 1);
    SwapBitGroups(left, right, 0, 0xAAAAAAAAu);
    right = std::rotr(right, 1);
    SwapBitGroups(right, left, 8, 0x00FF00FFu);
    SwapBitGroups(right, left, 2, 0x33333333u);
    SwapBitGroups(left, right, 16, 0x0000FFFFu);
    SwapBitGroups(left, right, 4, 0x0F0F0F0Fu);
    return (INT64U(left) << 32) | right;
}

// Both permutations only move bits, so agreeing with the tables on every single-bit block proves
// them equal for every block.
constexpr bool PermutationsMatchTheStandard() {
    const std::array<int, 64> finalTable = InvertPermutation(kInitialPermutation);
    for (int bit = 0; bit < 64; ++bit) {
        const INT64U block = INT64U{1} << bit;
        const Halves initial = InitialPermutation(block);
        if (((INT64U(initial.left) << 32) | initial.right) != Permute(block, 64, kInitialPermutation, 64))
            return false;
        const Halves asLeft = {static_cast<INT32U>(block >> 32), static_cast<INT32U>(block)};
        if (FinalPermutation(asLeft) != Permute(block, 64, finalTable.data(), 64)) return false;
    }
    return true;
}
static_assert(PermutationsMatchTheStandard());

// Permuted choice 2 a chunk at a time: entry [i][v] is the 48-bit image of the 56-bit value whose
// chunk i (7 bits, from the most significant) holds v. Sixteen of them make every key schedule.
using PermutedChoice2Table = std::array<std::array<INT64U, 128>, 8>;

constexpr PermutedChoice2Table MakePermutedChoice2Table() {
    PermutedChoice2Table out{};
    for (int chunk = 0; chunk < 8; ++chunk)
        for (int value = 0; value < 128; ++value)
            out[chunk][value] = Permute(INT64U(value) << (49 - 7 * chunk), 56, kPermutedChoice2, 48);
    return out;
}

constexpr PermutedChoice2Table kPermutedChoice2Table = MakePermutedChoice2Table();

INT64U PermutedChoice2(INT64U cd) {
    INT64U out = 0;
    for (int chunk = 0; chunk < 8; ++chunk) out |= kPermutedChoice2Table[chunk][(cd >> (49 - 7 * chunk)) & 0x7F];
    return out;
}

// Each S-box folded with P: entry [s][v] is P applied to the output of box s+1 for the 6-bit group in
// the low bits of v (row from the outer two bits, column from the inner four), placed where box s+1
// writes. A table has an entry for every byte, whatever its top two bits, so a round indexes it with
// a whole byte and needs no mask.
using CombinedSBoxTables = std::array<std::array<INT32U, 256>, 8>;

constexpr CombinedSBoxTables MakeCombinedSBoxTables() {
    CombinedSBoxTables out{};
    for (int box = 0; box < 8; ++box) {
        for (int byte = 0; byte < 256; ++byte) {
            const int v = byte & 0x3F;
            const int row = ((v >> 4) & 2) | (v & 1);
            const int column = (v >> 1) & 0xF;
            const INT64U sOut = INT64U(kSBoxes[box][row][column]) << (28 - 4 * box);
            out[box][byte] = static_cast<INT32U>(Permute(sOut, 32, kPermutationP, 32));
        }
    }
    return out;
}

constexpr CombinedSBoxTables kSP = MakeCombinedSBoxTables();

// The 48-bit expansion of R feeds box i (1-based) with R bits 4i-4 .. 4i+1, wrapping around.
// Rotating R right by 3 puts the groups of boxes 1, 3, 5, 7 in the low six bits of bytes 3, 2,
// 1, 0; rotating it left by 1 does the same for boxes 2, 4, 6, 8. The key schedule stores each
// round key split the same way, so a round is two XORs and eight table look-ups.
constexpr INT32U OddBoxBytes(INT32U right) { return std::rotr(right, 3); }
constexpr INT32U EvenBoxBytes(INT32U right) { return std::rotl(right, 1); }
constexpr INT32U OddBoxGroups(INT32U right) { return OddBoxBytes(right) & 0x3F3F3F3Fu; }
constexpr INT32U EvenBoxGroups(INT32U right) { return EvenBoxBytes(right) & 0x3F3F3F3Fu; }

// The expansion E as the standard writes it (bit numbers 1..32 of R, 48 output bits).
constexpr int kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1,
};

// The two rotations hold E exactly: the six bits of box b (0-based) that E selects equal the
// bits the rotations place for it. Both sides only select bits, so agreeing on every single-bit
// R proves them equal for every R; the compiler checks it.
constexpr bool FoldedExpansionMatchesTheStandard() {
    for (int bit = 0; bit < 32; ++bit) {
        const INT32U right = INT32U{1} << bit;
        const INT64U expanded = Permute(right, 32, kExpansion, 48);
        const INT32U odd = OddBoxGroups(right), even = EvenBoxGroups(right);
        for (int box = 0; box < 8; ++box) {
            const INT32U standard = static_cast<INT32U>(expanded >> (42 - 6 * box)) & 0x3F;
            const INT32U folded = ((box % 2 == 0 ? odd : even) >> (24 - 8 * (box / 2))) & 0x3F;
            if (standard != folded) return false;
        }
    }
    return true;
}
static_assert(FoldedExpansionMatchesTheStandard());

// The tables read only the low six bits of each byte, so the bits the groups leave over (and any
// a key word loaded through usekey() carries there) change nothing; every index is a byte, within
// its table.
inline INT32U RoundFunction(INT32U right, INT32U oddKey, INT32U evenKey) {
    const INT32U odd = OddBoxBytes(right) ^ oddKey;
    const INT32U even = EvenBoxBytes(right) ^ evenKey;
    // Grouped as a tree: the round's latency is what chained blocks (CBC enciphering) wait for.
    const INT32U oddBoxes = (kSP[0][INT8U(odd >> 24)] | kSP[2][INT8U(odd >> 16)]) |
                            (kSP[4][INT8U(odd >> 8)] | kSP[6][INT8U(odd)]);
    const INT32U evenBoxes = (kSP[1][INT8U(even >> 24)] | kSP[3][INT8U(even >> 16)]) |
                             (kSP[5][INT8U(even >> 8)] | kSP[7][INT8U(even)]);
    return oddBoxes | evenBoxes;
}

// Sixteen rounds on blocks that are independent of each other, a round of every block before the
// next round: one block's rounds form a chain of dependent look-ups, and interleaving several
// chains keeps the processor busy while each waits. The halves come out exchanged, ready for the
// final permutation or for the next DES of a Triple-DES: between two DES operations the final
// and the initial permutation cancel.
template <std::size_t N>
inline void Rounds(Halves (&halves)[N], const torav::DesKeySchedule& schedule) {
    for (int round = 0; round < 16; ++round) {
        const INT32U oddKey = schedule[2 * round], evenKey = schedule[2 * round + 1];
        for (Halves& h : halves) {
            const INT32U next = h.left ^ RoundFunction(h.right, oddKey, evenKey);
            h.left = h.right;
            h.right = next;
        }
    }
    for (Halves& h : halves) std::swap(h.left, h.right);
}

thread_local torav::DesKeySchedule keyRegister{};

}  // namespace

namespace torav {

DesKeySchedule DesKeyScheduleMake(const INT8U* key, DesDirection direction) {
    constexpr INT64U kHalfMask = (INT64U(1) << 28) - 1;
    const INT64U selected = Permute(DesBlockLoad(key), 64, kPermutedChoice1, 56);
    INT64U c = selected >> 28;
    INT64U d = selected & kHalfMask;

    DesKeySchedule schedule{};
    for (int round = 0; round < 16; ++round) {
        const int shift = kKeyRotations[round];
        c = ((c << shift) | (c >> (28 - shift))) & kHalfMask;
        d = ((d << shift) | (d >> (28 - shift))) & kHalfMask;
        const INT64U roundKey = PermutedChoice2((c << 28) | d);
        INT32U groups[8];
        for (int box = 0; box < 8; ++box) groups[box] = (roundKey >> (42 - 6 * box)) & 0x3F;

        const int slot = direction == DesDirection::Encipher ? round : 15 - round;
        schedule[2 * slot] = (groups[0] << 24) | (groups[2] << 16) | (groups[4] << 8) | groups[6];
        schedule[2 * slot + 1] = (groups[1] << 24) | (groups[3] << 16) | (groups[5] << 8) | groups[7];
    }
    return schedule;
}

DesKeySchedule DesKeyScheduleReverse(const DesKeySchedule& schedule) {
    DesKeySchedule reversed{};
    for (int round = 0; round < 16; ++round) {
        reversed[2 * round] = schedule[2 * (15 - round)];
        reversed[2 * round + 1] = schedule[2 * (15 - round) + 1];
    }
    return reversed;
}

INT64U DesTransform(INT64U block, const DesKeySchedule& schedule) {
    Halves halves[1] = {InitialPermutation(block)};
    Rounds(halves, schedule);
    return FinalPermutation(halves[0]);
}

INT64U TripleDesTransform(INT64U block, const TripleDesSchedules& schedules) {
    Halves halves[1] = {InitialPermutation(block)};
    for (const DesKeySchedule* schedule : schedules) Rounds(halves, *schedule);
    return FinalPermutation(halves[0]);
}

void TripleDesTransform(std::span<INT64U, kDesLanes> blocks, const TripleDesSchedules& schedules) {
    Halves halves[kDesLanes];
    for (std::size_t lane = 0; lane < kDesLanes; ++lane) halves[lane] = InitialPermutation(blocks[lane]);
    for (const DesKeySchedule* schedule : schedules) Rounds(halves, *schedule);
    for (std::size_t lane = 0; lane < kDesLanes; ++lane) blocks[lane] = FinalPermutation(halves[lane]);
}

void DesTransform(const INT8U* in, INT8U* out, const DesKeySchedule& schedule) {
    DesBlockStore(DesTransform(DesBlockLoad(in), schedule), out);
}

}  // namespace torav

void deskey(const INT8U* key, INT16S edf) {
    if (key == nullptr) return;
    keyRegister = torav::DesKeyScheduleMake(
        key, edf == DE1 ? torav::DesDirection::Decipher : torav::DesDirection::Encipher);
}

void cpkey(INT32U* into) {
    if (into == nullptr) return;
    std::memcpy(into, keyRegister.data(), sizeof(keyRegister));
}

void usekey(const INT32U* from) {
    if (from == nullptr) return;
    std::memcpy(keyRegister.data(), from, sizeof(keyRegister));
}

void des(const INT8U* in, INT8U* out) {
    if (in == nullptr || out == nullptr) return;
    torav::DesTransform(in, out, keyRegister);
}
