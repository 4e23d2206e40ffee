// SPDX-License-Identifier: MIT
#include "sha2_pub.h"

#include <climits>

#include "sha2_protocol_pub.h"

void SHA256Hash(INT8U* hash, const INT8U* data, INT32U length) {
    if (hash == nullptr || (data == nullptr && length != 0)) return;
    sha2_context ctx;
    sha2_starts(&ctx);
    // The incremental interface counts in int; longer buffers go in pieces it can take.
    constexpr INT32U kMaxPiece = INT_MAX;
    while (length > 0) {
        const INT32U piece = length < kMaxPiece ? length : kMaxPiece;
        sha2_update(&ctx, data, static_cast<int>(piece));
        data += piece;
        length -= piece;
    }
    sha2_finish(&ctx, hash);
}
