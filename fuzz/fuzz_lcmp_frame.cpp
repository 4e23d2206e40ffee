// SPDX-License-Identifier: MIT
// Received LCMP frames through the receive thread's step: decode, reassembly, ageing, delivery.
// The input is a run of frames, each a 2-byte length then that many bytes (cut at 1522, the
// receive buffer), and a byte before each: the clock advance (bits 0-6) and which of two
// interfaces the frame was heard on (bit 7); whatever is delivered is read whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LCMP_link_private.h"

namespace {

volatile INT8U sink;

void Consume(INT8U*, t_lcmpOpcodeType, INT8U* data, INT16U length, void*) {
    INT8U sum = 0;
    for (INT16U i = 0; i < length; ++i) sum = static_cast<INT8U>(sum + data[i]);
    sink = sum;
}

bool InstallOnce() {
    for (int opcode = LCMP_READ_REQ; opcode < NUM_OPCODES; ++opcode) {
        LCMPCallBackInstall(Consume, nullptr, static_cast<t_lcmpOpcodeType>(opcode), nullptr);
        torav::lcmp::CallbackInstallOnInterface(Consume, nullptr, static_cast<t_lcmpOpcodeType>(opcode),
                                                nullptr, 2);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = InstallOnce();
    (void)installed;
    torav::lcmp::SegmentedFramesListPtr store;
    INT32U now = 1000;
    std::size_t pos = 0;
    while (pos + 3 <= size) {
        now += data[pos] & 0x7F;
        const int ifIndex = 1 + (data[pos] >> 7);
        std::size_t length = std::size_t(data[pos + 1]) << 8 | data[pos + 2];
        pos += 3;
        if (length > size - pos) length = size - pos;
        if (length > LCMP_MAX_FRAME_LENGTH) length = LCMP_MAX_FRAME_LENGTH;
        // A copy of exactly the received length, so that any read past it is caught.
        std::vector<INT8U> frame(data + pos, data + pos + length);
        torav::lcmp::ReceivedFrameProcess(store, frame, now, ifIndex);
        pos += length;
        if (store && store->frames.size() > torav::lcmp::kMaxSegmentedFrames) __builtin_trap();
    }
    return 0;
}
