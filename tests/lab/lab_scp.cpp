// SPDX-License-Identifier: MIT
// Lab helper: runs one SCP operation of the library, or one SCP configuration command of the
// server, inside the namespace it is started in, with the client's settings shortened.
//
//   lab_scp [--timeout S] [--retries N] OP IFNAME MAC PASSWORD [TEXT...]
//       OP: get, getp, set, setp, reset. The texts, each NUL-terminated, make the request data
//       (names for a get; name, value, name, value... for a set); --hex HEX gives it raw instead.
//       Prints "result <code> <name>", "timeout_code <n>", "size <n>" and "text <hex>".
//   lab_scp [--timeout S] [--retries N] command CODE IFNAME MAC PASSWORD [TEXT...]
//       Runs ScpConfigCommand(CODE, ...) with the texts as the parameter block; prints
//       "reply <hex>" (the reply from its code on).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_legacy.h"
#include "scp_client_legacy.h"
#include "scp_commands.h"
#include "server.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: lab_scp [--timeout S] [--retries N] [--hex HEX] "
                         "get|getp|set|setp|reset|command CODE IFNAME MAC PASSWORD [TEXT...]\n");
    return 2;
}

bool ParseMac(const char* text, INT8U (&mac)[6]) {
    unsigned parts[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<INT8U>(parts[i]);
    return true;
}

std::vector<INT8U> FromHex(std::string_view hex) {
    std::vector<INT8U> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<INT8U>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

void PrintHex(const char* label, const INT8U* data, std::size_t size) {
    std::printf("%s ", label);
    for (std::size_t i = 0; i < size; ++i) std::printf("%02x", data[i]);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::size_t at = 0;
    bool raw = false;
    std::vector<INT8U> data;
    while (at + 1 < args.size() && args[at].starts_with("--")) {
        const std::string value(args[at + 1]);
        if (args[at] == "--timeout") {
            ScpClientTimeoutSet(static_cast<INT32U>(std::stoul(value)));
        } else if (args[at] == "--retries") {
            ScpClientMaxRetransmissionsSet(static_cast<INT32U>(std::stoul(value)));
        } else if (args[at] == "--hex") {
            raw = true;
            data = FromHex(value);
        } else {
            return Usage();
        }
        at += 2;
    }
    if (args.size() < at + 4) return Usage();
    const std::string_view what = args[at++];
    int command = -1;
    if (what == "command") {
        if (args.size() < at + 4) return Usage();
        command = std::atoi(std::string(args[at++]).c_str());
    }
    std::string ifname(args[at++]);
    INT8U mac[6];
    if (!ParseMac(std::string(args[at++]).c_str(), mac)) return Usage();
    const std::string password(args[at++]);
    if (!raw) {
        for (; at < args.size(); ++at) {
            data.insert(data.end(), args[at].begin(), args[at].end());
            data.push_back(0);
        }
    }

    if (command >= 0) {
        toravhost::ConfigRequest request;
        request.deviceKind = 2;
        request.interfaceName = ifname;
        std::memcpy(request.deviceMac, mac, 6);
        request.password = password;
        // The block lies in the message buffer, as it does for a received request.
        std::vector<INT8U> message(kMessageBufferSize);
        std::copy(data.begin(), data.end(), message.begin() + 100);
        request.block = {message.data() + 100, data.size()};
        const INT32S length = ScpConfigCommand(static_cast<INT8U>(command), request, message.data());
        PrintHex("reply", message.data() + 3, length > 3 ? static_cast<std::size_t>(length - 3) : 0);
        return 0;
    }

    t_scpOp op;
    if (what == "get") op = SCP_OP_GET;
    else if (what == "getp") op = SCP_OP_GETP;
    else if (what == "set") op = SCP_OP_SET;
    else if (what == "setp") op = SCP_OP_SETP;
    else if (what == "reset") op = SCP_OP_FACTORY_RESET;
    else return Usage();
    std::vector<INT8U> info(SCP_INFO_BUFFER_SIZE);
    INT32U size = 0;
    const t_scpErrorCode result = ScpClient(ifname.data(), mac, op, reinterpret_cast<const INT8U*>(password.c_str()),
                                            data.data(), static_cast<INT32U>(data.size()), info.data(), &size);
    const CHAR* name = convertErrorCodeToString(result);
    std::printf("result %d %s\n", static_cast<int>(result), name ? name : "?");
    std::printf("timeout_code %d\n", static_cast<int>(ScpClientErrorTimeoutCodeGet()));
    std::printf("size %u\n", size);
    PrintHex("text", info.data(), size);
    return 0;
}
