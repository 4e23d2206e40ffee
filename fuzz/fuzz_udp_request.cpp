// SPDX-License-Identifier: MIT
// UDP requests as the server receives them: the header through dispatch (only commands that stay
// off the wire are run), and every command's body through its parser, which must never read past
// the message buffer nor accept a variable-length field that runs past the received bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config_commands.h"
#include "config_request.h"
#include "device.h"
#include "fwserver_commands.h"
#include "discover_command.h"
#include "request.h"
#include "scp_client_private.h"
#include "server.h"

namespace {

// Commands whose handler runs no link operation; the others are parsed, never executed, here.
bool StaysOffTheWire(INT8U command) {
    return command == SERVER_COMMAND_GET_VERSION || command == 1 ||
           (command >= 10 && command != SERVER_COMMAND_DISCOVER_LCMP);
}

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
    std::memset(message.data(), 0, message.size());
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
        case SERVER_COMMAND_DISCOVER: {
            toravhost::DiscoverRequest request;
            if (toravhost::ParseDiscoverRequest(message.data(), received, request) &&
                (request.interfaceName.size() > 255 || request.vlanId > 0x0FFF)) {
                __builtin_trap();
            }
            break;
        }
        case SERVER_COMMAND_GET_ALL:
        case SERVER_COMMAND_GET:
        case SERVER_COMMAND_SET:
        case SERVER_COMMAND_FACTORY_RESET: {
            toravhost::ConfigRequest request;
            const bool withBlock = message[4] == SERVER_COMMAND_GET || message[4] == SERVER_COMMAND_SET;
            const bool parsed = toravhost::ParseConfigRequest(message.data(), received, withBlock, request);
            if (parsed) {
                inside(request.block);
                // An SCP device's requests are built from the block: its name and value items.
                static std::vector<INT8U> payload(torav::scp::kWorkBufferSize);
                INT32U payloadLength = 0;
                const auto blockLength = static_cast<INT32U>(request.block.size());
                if (message[4] == SERVER_COMMAND_GET) {
                    torav::scp::parse_get_data(request.block.data(), blockLength, payload.data(), &payloadLength);
                } else if (message[4] == SERVER_COMMAND_SET) {
                    static const INT8U kTypes[] = {2, 4, 5, 6, 7, 8, 9, 10, 11, 16, 30};
                    torav::scp::parse_set_data(request.block.data(), blockLength, nullptr, 0, payload.data(),
                                               &payloadLength);
                    torav::scp::parse_set_data(request.block.data(), blockLength, kTypes, sizeof(kTypes),
                                               payload.data(), &payloadLength);
                }
                if (payloadLength > torav::scp::kMaxPayloadSize) __builtin_trap();
                // The block as the LCMP path reads it, and the records it would give back.
                t_configlayerParam* params = nullptr;
                toravhost::ParamsInputBuild(request.block, message[4] == SERVER_COMMAND_SET, &params);
                static std::vector<INT8U> records(4096);
                INT32U length = 0;
                if (ConfiglayerResponseToMessage(params, &length, records.data(), records.size()) == TRUE &&
                    length > records.size()) {
                    __builtin_trap();
                }
                ConfiglayerParamsDestroy(params);
            }
            // Refused before any device is spoken to: malformed (an empty name included), or a kind no
            // protocol serves; failed before it: the reserved VLAN.
            const bool malformed = !parsed || (withBlock && !toravhost::ParamsBlockNamed(request.block, message[4] == SERVER_COMMAND_SET));
            if (message[3] == 0 && (malformed || (request.deviceKind != DEVICE_KALDOR_LCMP && request.deviceKind != DEVICE_KALDOR_SCP))) {
                const INT32S length = ServerDispatch(received, message.data());
                if (length != 4 || message[3] != (malformed || request.vlanId != 4095 ? SERVER_REPLY_REJECTED : SERVER_REPLY_FAILED)) __builtin_trap();
            } else if (message[3] == 0 && request.vlanId == 4095) {
                const INT32S length = ServerDispatch(received, message.data());
                if (length != 4 || message[3] != SERVER_REPLY_FAILED) __builtin_trap();
            }
            break;
        }
        case SERVER_COMMAND_START_L2FWSERVER: {
            toravhost::FwStartRequest request;
            if (toravhost::ParseFwStartRequest(message.data(), received, request)) {
                // Every text was taken from received bytes, and a request that names no firmware is
                // never accepted.
                if (request.firmwarePath.empty()) __builtin_trap();
                if (request.interfaceName.size() + request.firmwarePath.size() + request.loaderPath.size() > size) {
                    __builtin_trap();
                }
            }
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
