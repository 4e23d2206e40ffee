// UDP requests as the server receives them: the header through dispatch (only commands that stay
// off the wire are run), and every command's body through its parser, which must never read past
// the message buffer nor accept a variable-length field that runs past the received bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config_request.h"
#include "request.h"
#include "scp_client_private.h"
#include "server.h"

namespace {

// Commands whose handler runs no link operation; the others are parsed, never executed, here.
bool StaysOffTheWire(INT8U command) { return command == SERVER_COMMAND_GET_VERSION || command == 1 || command >= 10; }

// A generic walk of a body: fixed fields and length-prefixed fields as the input dictates.
void WalkBody(const std::vector<INT8U>& message, INT32S received) {
    toravhost::RequestReader reader(message.data(), received);
    for (int field = 0; field < 16; ++field) {
        INT8U kind = 0;
        if (!reader.U8(kind)) return;
        std::span<const INT8U> bytes;
        INT16U length16 = 0;
        INT32U length32 = 0;
        switch (kind % 4) {
            case 0: if (!reader.Be16(length16) || !reader.Bytes(length16, bytes)) return; break;
            case 1: if (!reader.Be32(length32) || !reader.Bytes(length32, bytes)) return; break;
            case 2: { INT8U mac[6]; if (!reader.Mac(mac)) return; break; }
            default: if (!reader.VlanId(length16)) return; break;
        }
        if (!bytes.empty()) {
            // A view handed out must lie within the received bytes.
            const auto offset = static_cast<std::size_t>(bytes.data() - message.data());
            if (offset + bytes.size() > static_cast<std::size_t>(received)) __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMessageBufferSize) return 0;
    static std::vector<INT8U> message(kMessageBufferSize);
    std::fill(message.begin(), message.end(), 0);
    std::memcpy(message.data(), data, size);
    const auto received = static_cast<INT32S>(size);

    WalkBody(message, received);

    // Every command's body parser (parsers do no I/O).
    const auto inside = [&](std::span<const INT8U> bytes) {
        if (bytes.empty()) return;
        const auto offset = static_cast<std::size_t>(bytes.data() - message.data());
        if (offset + bytes.size() > size) __builtin_trap();
    };
    switch (message[4]) {
        case SERVER_COMMAND_GET_ALL:
        case SERVER_COMMAND_GET:
        case SERVER_COMMAND_SET:
        case SERVER_COMMAND_FACTORY_RESET: {
            toravhost::ConfigRequest request;
            const bool withBlock = message[4] == SERVER_COMMAND_GET || message[4] == SERVER_COMMAND_SET;
            if (!toravhost::ParseConfigRequest(message.data(), received, withBlock, request)) break;
            inside(request.block);
            // An SCP device's requests are built from the block: its name and value items.
            static std::vector<INT8U> payload(torav::scp::kWorkBufferSize);
            INT32U payloadLength = 0;
            const auto blockLength = static_cast<INT32U>(request.block.size());
            if (message[4] == SERVER_COMMAND_GET) {
                torav::scp::parse_get_data(request.block.data(), blockLength, payload.data(), &payloadLength);
            } else if (message[4] == SERVER_COMMAND_SET) {
                static const INT8U kTypes[] = {2, 4, 5, 6, 7, 8, 9, 10, 11, 16, 30};
                torav::scp::parse_set_data(request.block.data(), blockLength, nullptr, 0, payload.data(), &payloadLength);
                torav::scp::parse_set_data(request.block.data(), blockLength, kTypes, sizeof(kTypes), payload.data(),
                                           &payloadLength);
            }
            if (payloadLength > torav::scp::kMaxPayloadSize) __builtin_trap();
            break;
        }
        default:
            break;
    }
    if (message[3] != 0 || StaysOffTheWire(message[4])) {
        const INT32S length = ServerDispatch(received, message.data());
        if (length > static_cast<INT32S>(kMessageBufferSize)) __builtin_trap();
    }
    return 0;
}
