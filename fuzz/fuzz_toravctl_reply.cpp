// SPDX-License-Identifier: MIT
// Replies as toravctl receives them: datagrams of any shape through the reassembly, then the
// reassembled payload (and the raw input) through every reply decoder. Nothing may be read past a
// datagram, and a completed reply must be exactly its datagrams' bytes in index order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ctl_protocol.h"

namespace {

void DecodeAll(std::span<const std::uint8_t> payload) {
    (void)toravctl::DecodeVersion(payload);
    (void)toravctl::DecodeDeviceList(payload);
    (void)toravctl::DecodeParams(payload);
    (void)toravctl::DecodeScpData(payload);
    (void)toravctl::DecodeFwStatus(payload);
    (void)toravctl::DecodeFwStatusDetail(payload);
    if (const auto reason = toravctl::DecodeReason(payload); reason && reason->code.empty()) __builtin_trap();
}

}  // namespace

// Input: the sequence number awaited, then datagrams, each preceded by its length in one byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DecodeAll({data, size});
    if (size == 0) return 0;
    toravctl::Reassembler reply(data[0]);
    std::size_t bytesAccepted = 0;
    for (std::size_t pos = 1; pos < size;) {
        const std::size_t length = data[pos++];
        const std::size_t take = length < size - pos ? length : size - pos;
        const auto outcome = reply.Add({data + pos, take});
        if (outcome == toravctl::Reassembler::Outcome::Accepted || outcome == toravctl::Reassembler::Outcome::Complete) {
            bytesAccepted += take >= 3 ? take - 3 : 0;
        }
        pos += take;
    }
    if (reply.Complete() && !reply.Bare()) {
        const auto payload = reply.Payload();
        if (payload.size() != bytesAccepted) std::abort();
        DecodeAll(payload);
    }
    return 0;
}
