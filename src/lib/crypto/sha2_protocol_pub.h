// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), incremental: sha2_starts, any number of sha2_update, then sha2_finish.
#pragma once

#include "torav_types.h"

typedef struct s_sha2_context {
    INT32U total[2];    // bytes hashed so far: low word, high word
    INT32U state[8];    // intermediate hash value
    INT8U buffer[64];   // the block being filled
} sha2_context;

void sha2_starts(sha2_context* ctx);
// Adds `length` bytes; a null context or input, or a length below 1, adds nothing.
void sha2_update(sha2_context* ctx, const INT8U* input, int length);
// Writes the 32-byte digest. The context must be started again before further use.
void sha2_finish(sha2_context* ctx, INT8U output[32]);
