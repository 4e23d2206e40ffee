// SPDX-License-Identifier: MIT
// SHA-256 of a buffer longer than INT_MAX: slow (2 GiB hashed twice), so it carries the "slow"
// label, which the ThreadSanitizer run leaves out.
#include "sha2_pub.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <climits>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<INT8U>;

// A buffer longer than the incremental interface's int must be hashed whole, not truncated.
TEST(Sha256, BufferLongerThanIntMaxIsHashedWhole) {
    constexpr std::size_t size = std::size_t(INT_MAX) + 1 + 100;
    void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const std::unique_ptr<void, std::function<void(void*)>> unmap(mapping, [](void* p) { munmap(p, size); });
    const auto* zeros = static_cast<const INT8U*>(mapping);

    Bytes out(32);
    SHA256Hash(out.data(), zeros, static_cast<INT32U>(size));
    Bytes expected(32);
    unsigned int written = 0;
    ASSERT_EQ(EVP_Digest(zeros, size, expected.data(), &written, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(out, expected);
}

}  // namespace
