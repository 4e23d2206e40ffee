// SPDX-License-Identifier: MIT
// Throughput of Triple-DES-CBC and SHA-256 on one block (where the per-call key set-up dominates)
// and on 1400 bytes, the size of a full UDP reply segment.
#include "sha2_pub.h"
#include "triple_des.h"

#include <benchmark/benchmark.h>

#include <array>
#include <numeric>
#include <vector>

namespace {

constexpr INT32S kSegmentBytes = 1400;

std::array<INT8U, 32> BenchKeyMaterial() {
    std::array<INT8U, 32> material{};
    std::iota(material.begin(), material.end(), INT8U{0x31});
    return material;
}

// The buffer is allocated once outside the timed loop, so only the cipher call is measured.
// DoNotOptimize keeps its result, and ClobberMemory makes the compiler treat the buffer's memory
// as observed, so the call cannot be dropped or hoisted out of the loop.
void TripleDesCbcCipher(benchmark::State& state) {
    const auto material = BenchKeyMaterial();
    const auto size = static_cast<INT32S>(state.range(0));
    std::vector<INT8U> buffer(static_cast<std::size_t>(size), 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DES3CBCCipher(buffer.data(), size, material.data()));
        benchmark::ClobberMemory();
    }
    // Throughput is iterations times size. For example, 1000 iterations of the 1400-byte case
    // count as 1,400,000 bytes.
    state.SetBytesProcessed(state.iterations() * size);
}
// 8 bytes is a single Triple-DES block, so key set-up dominates that case. 1400 bytes shows the
// bulk rate.
BENCHMARK(TripleDesCbcCipher)->Arg(8)->Arg(kSegmentBytes);

void TripleDesCbcDecipher(benchmark::State& state) {
    const auto material = BenchKeyMaterial();
    const auto size = static_cast<INT32S>(state.range(0));
    std::vector<INT8U> buffer(static_cast<std::size_t>(size), 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DES3CBCDecipher(buffer.data(), size, material.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(TripleDesCbcDecipher)->Arg(8)->Arg(kSegmentBytes);

// A password-sized input (key derivation) and a segment-sized one.
void Sha256Hash(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    std::vector<INT8U> data(size, 0x61);
    std::array<INT8U, 32> digest{};
    for (auto _ : state) {
        // The same digest array is rewritten on every iteration. Passing its pointer to
        // DoNotOptimize keeps the hash from being discarded.
        SHA256Hash(digest.data(), data.data(), static_cast<INT32U>(size));
        benchmark::DoNotOptimize(digest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
// The 1 MiB case (1 << 20 bytes) makes per-call overhead negligible, giving the steady hashing
// rate.
BENCHMARK(Sha256Hash)->Arg(8)->Arg(kSegmentBytes)->Arg(1 << 20);

}  // namespace
