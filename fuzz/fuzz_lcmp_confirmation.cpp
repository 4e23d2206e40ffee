// SPDX-License-Identifier: MIT
// The confirmation parser of LCMP exchanges (and of notification replies): plain, or deciphered
// after the marker with either key derivation, held to the deciphered block when the request was
// enciphered, and bounded in what one exchange collects. Byte 0 picks the exchange kind (bits 0-1),
// whether the request went out enciphered (bit 2), whether the message comes again and again until
// the exchange stops taking it (bit 3) and the marker's own length (bits 4-7); bytes 1-2 the
// opcode's offset and the transaction id's low byte; the rest is the message as received.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LCMP_comm_private.h"

namespace {
void Notified(t_lcmpValueList*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const INT8U kind = data[0] & 3;
    const bool again = (data[0] & 8) != 0;
    const auto opcode = static_cast<INT16U>(LCMP_READ_REQ + data[1] % 12);
    const INT16U transactionId = data[2];
    const t_lcmpEncryptionConf conf{"fuzz-password", LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE,
                                    static_cast<INT16U>(1 + (data[0] >> 4)),
                                    kind == 2 ? LCMP_HASH_LEGACY : LCMP_HASH_SHA256};
    t_lcmpValueList* values = nullptr;
    t_lcmpCallbackData* state = torav::lcmp::CallbackDataCreate(
        kind == 3 ? nullptr : &values, transactionId, kind == 1 || kind == 2 ? &conf : nullptr,
        kind == 3 ? Notified : nullptr);
    state->requestEnciphered = state->requestEnciphered && (data[0] & 4) != 0;
    const std::vector<INT8U> message(data + 3, data + size);
    const INT8U src[6] = {2, 0, 0, 0, 0, 1};
    for (int round = 0; round < (again ? 64 : 1); ++round) {
        if (torav::lcmp::ConfirmationParse(*state, src, opcode, message) != torav::lcmp::ParseResult::Parsed)
            break;
    }
    // Whatever came in, the exchange holds no more than its bound, and exactly what it counted.
    if (state->collectedValues > torav::lcmp::kExchangeMaxValues ||
        state->collectedBytes > torav::lcmp::kExchangeMaxBytes ||
        (values != nullptr && values->numValues != state->collectedValues))
        __builtin_trap();
    for (const t_lcmpValue* v = values ? values->head : nullptr; v != nullptr; v = v->next)
        if (v->valueLength > 0 && v->value[v->valueLength - 1] == 0xA5) v->value[0] ^= 1;
    LCMPValueListDestroy(values);
    torav::lcmp::CallbackDataDestroy(state);
    return 0;
}
