// UDP requests as the server receives them: the header through dispatch (only commands that stay
// off the wire are run), and every command's body through its parser, which must never read past
// the message buffer nor accept a variable-length field that runs past the received bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config_request.h"
#include "fwserver_commands.h"
#include "discover_command.h"
#include "request.h"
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
            if (toravhost::ParseConfigRequest(message.data(), received, withBlock, request)) inside(request.block);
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
