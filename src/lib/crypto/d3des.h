// SPDX-License-Identifier: MIT
// DES block primitive (FIPS 46-3): one 8-byte block at a time under a loaded key schedule.
//
// The classic interface works on a key register: deskey() or usekey() loads it, des() uses it.
// The register is per thread, so the LCMP receive thread and the server thread never see each
// other's keys. Code that needs several keys at once (Triple-DES) uses the explicit-schedule form
// in namespace torav, which keeps the schedules wherever the caller puts them.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "torav_types.h"

// Direction of a key schedule given to deskey().
inline constexpr INT16S EN0 = 0;  // encipher
inline constexpr INT16S DE1 = 1;  // decipher

inline constexpr int kDesKeyRegisterWords = 32;

// Computes the schedule of an 8-byte key (parity bits ignored) into this thread's key register.
void deskey(const INT8U* key, INT16S edf);
// Copies this thread's key register (32 words) out to `into`.
void cpkey(INT32U* into);
// Loads 32 words from `from` into this thread's key register.
void usekey(const INT32U* from);
// Transforms one block with this thread's key register; `in` and `out` may be the same buffer.
void des(const INT8U* in, INT8U* out);

namespace torav {

enum class DesDirection { Encipher, Decipher };

// Sixteen rounds of two words each, in the layout the combined S-box/permutation tables expect.
using DesKeySchedule = std::array<INT32U, kDesKeyRegisterWords>;

DesKeySchedule DesKeyScheduleMake(const INT8U* key, DesDirection direction);

// The schedule of the same key for the other direction.
DesKeySchedule DesKeyScheduleReverse(const DesKeySchedule& schedule);

// A block as the transforms take it, big-endian: byte 0 is the most significant byte of the left half.
inline INT64U DesBlockLoad(const INT8U* in) {
    INT64U v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
    return v;
}
inline void DesBlockStore(INT64U v, INT8U* out) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<INT8U>(v);
        v >>= 8;
    }
}

// One DES block.
INT64U DesTransform(INT64U block, const DesKeySchedule& schedule);

// Three DES operations in a row on one block (Triple-DES EDE when the schedules are enciphering,
// deciphering, enciphering); the permutations between them are left out, since they cancel.
using TripleDesSchedules = std::array<const DesKeySchedule*, 3>;
INT64U TripleDesTransform(INT64U block, const TripleDesSchedules& schedules);
// The same on kDesLanes blocks at once, in place: several times the speed of one block at a time,
// for modes whose blocks do not wait for each other (CBC deciphering).
inline constexpr std::size_t kDesLanes = 4;
void TripleDesTransform(std::span<INT64U, kDesLanes> blocks, const TripleDesSchedules& schedules);
// Same on bytes; `in` and `out` may be the same buffer.
void DesTransform(const INT8U* in, INT8U* out, const DesKeySchedule& schedule);

}  // namespace torav
