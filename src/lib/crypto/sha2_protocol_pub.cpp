// SPDX-License-Identifier: MIT
#include "sha2_protocol_pub.h"

#include <bit>
#include <cstring>

namespace {

constexpr INT32U kInitialState[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr INT32U kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// A power of two, so total & (kBlockSize - 1) gives the byte count modulo 64.
constexpr int kBlockSize = 64;

INT32U LoadBigEndian32(const INT8U* in) {
    return (INT32U(in[0]) << 24) | (INT32U(in[1]) << 16) | (INT32U(in[2]) << 8) | INT32U(in[3]);
}

void StoreBigEndian32(INT32U v, INT8U* out) {
    out[0] = static_cast<INT8U>(v >> 24);
    out[1] = static_cast<INT8U>(v >> 16);
    out[2] = static_cast<INT8U>(v >> 8);
    out[3] = static_cast<INT8U>(v);
}

// Expects 64 bytes. It expands their 16 big-endian words into 64 schedule words, runs 64 rounds on
// working copies of the state, then adds those copies back into it.
void ProcessBlock(INT32U state[8], const INT8U* block) {
    INT32U w[64];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const INT32U s0 = std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const INT32U s1 = std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        // INT32U is accepted by std::rotr, so it is unsigned and every sum here wraps instead of
        // overflowing.
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }

    INT32U a = state[0], b = state[1], c = state[2], d = state[3];
    INT32U e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
        const INT32U sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const INT32U choose = (e & f) ^ (~e & g);
        const INT32U t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
        const INT32U sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const INT32U majority = (a & b) ^ (a & c) ^ (b & c);
        const INT32U t2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the round output to the incoming state chains each block onto all the earlier ones.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace

void sha2_starts(sha2_context* ctx) {
    if (ctx == nullptr) return;
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    std::memcpy(ctx->state, kInitialState, sizeof(kInitialState));
    std::memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void sha2_update(sha2_context* ctx, const INT8U* input, int length) {
    if (ctx == nullptr || input == nullptr || length <= 0) return;

    std::size_t remaining = static_cast<std::size_t>(length);
    // Bytes already waiting in the buffer: with 70 bytes hashed so far, 6 wait.
    std::size_t filled = ctx->total[0] & (kBlockSize - 1);
    const INT32U before = ctx->total[0];
    ctx->total[0] += static_cast<INT32U>(remaining);
    // The low word wrapped, so the carry goes to the high word, and together they count bytes in
    // 64 bits.
    if (ctx->total[0] < before) ++ctx->total[1];

    // Taken only when the input completes the waiting block; shorter input skips this and is
    // appended by the tail copy below.
    if (filled != 0 && remaining >= kBlockSize - filled) {
        const std::size_t take = kBlockSize - filled;
        std::memcpy(ctx->buffer + filled, input, take);
        ProcessBlock(ctx->state, ctx->buffer);
        input += take;
        remaining -= take;
        filled = 0;
    }
    // Whole blocks are hashed straight from the input, without passing through the buffer.
    for (; remaining >= kBlockSize; remaining -= kBlockSize, input += kBlockSize) {
        ProcessBlock(ctx->state, input);
    }
    // Fewer than 64 bytes are left. If the branch above was skipped they fit in the 64 - filled
    // free bytes, and if it ran, filled is 0.
    if (remaining > 0) std::memcpy(ctx->buffer + filled, input, remaining);
}

void sha2_finish(sha2_context* ctx, INT8U output[32]) {
    if (ctx == nullptr || output == nullptr) return;

    // The message length in bits, as a 64-bit big-endian number after the padding.
    const INT32U bitsHigh = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
    // Multiplying the byte count by 8 is a 3-bit shift across both words: 0x20000000 bytes give
    // bitsHigh 1 and bitsLow 0.
    const INT32U bitsLow = ctx->total[0] << 3;
    INT8U lengthField[8];
    StoreBigEndian32(bitsHigh, lengthField);
    StoreBigEndian32(bitsLow, lengthField + 4);

    // A 0x80 byte, then zeros up to 56 bytes into a block, then the length field.
    static constexpr INT8U kPadding[kBlockSize] = {0x80};
    const INT32U used = ctx->total[0] & (kBlockSize - 1);
    // Brings the count to 56 modulo 64, leaving room for the 8 length bytes, and is never 0, so
    // the 0x80 byte always goes in: used 3 gives 53, used 56 gives 64, used 60 gives 60.
    const INT32U padLength = used < 56 ? 56 - used : 120 - used;
    // The length field was taken before this, because these updates add the padding bytes to
    // total.
    sha2_update(ctx, kPadding, static_cast<int>(padLength));
    // The total is now a multiple of 64, so every byte has been through ProcessBlock and the state
    // holds the digest.
    sha2_update(ctx, lengthField, sizeof(lengthField));

    for (int i = 0; i < 8; ++i) StoreBigEndian32(ctx->state[i], output + 4 * i);
}
