// SPDX-License-Identifier: MIT
// Lab helper: runs one firmware-server operation through the library, with the settings that the
// command server never changes (shorter time-outs, MAC assignment, chip filter, test modes), and
// prints how it ended.
//
//   lab_fwserver [options] upgrade IFNAME FILE [DEVICE_MAC]
//   lab_fwserver [options] ethboot IFNAME LOADER IMAGE
//
// Options: --retransmission-ms N, --osup-s N, --flash-erase-s N, --announce-s N (default 10),
// --random-mac, --rom-mac aa:bb:cc:dd:ee:ff, --chip-id HEX12, --test-mode N, --vlan ID.
//
// Output, one line: "state S error E sent X total Y retransmissions R elapsed_ms T".
// Exit status 0 when the operation was started (whatever its outcome), 2 on bad arguments.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "l2fwserver.h"

namespace {

std::optional<std::array<INT8U, 6>> ParseMac(const char* text) {
    std::array<unsigned, 6> parts{};
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5]) != 6) {
        return std::nullopt;
    }
    std::array<INT8U, 6> mac{};
    for (std::size_t i = 0; i < 6; ++i) mac[i] = static_cast<INT8U>(parts[i]);
    return mac;
}

std::optional<std::array<INT8U, 6>> ParseHex6(const char* text) {
    if (std::strlen(text) != 12) return std::nullopt;
    std::array<INT8U, 6> bytes{};
    for (std::size_t i = 0; i < 6; ++i) {
        unsigned value = 0;
        if (std::sscanf(text + 2 * i, "%2x", &value) != 1) return std::nullopt;
        bytes[i] = static_cast<INT8U>(value);
    }
    return bytes;
}

int Usage() {
    std::fprintf(stderr, "usage: lab_fwserver [options] upgrade IFNAME FILE [MAC] | ethboot IFNAME LOADER IMAGE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    INT32S announce = 10;
    std::array<INT8U, 6> chip{};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--random-mac") {
            L2FwServerEthBootRandomMACSet();
        } else if (arg.rfind("--", 0) == 0 && !hasValue) {
            return Usage();
        } else if (arg == "--retransmission-ms") {
            L2FwServerUpgradeRetransmissionTimeoutSet(std::atoi(argv[++i]));
        } else if (arg == "--osup-s") {
            L2FwServerUpgradeOsupTimeoutSet(std::atoi(argv[++i]));
        } else if (arg == "--flash-erase-s") {
            L2FwServerUpgradeFlashEraseTimeoutSet(std::atoi(argv[++i]));
        } else if (arg == "--announce-s") {
            announce = std::atoi(argv[++i]);
        } else if (arg == "--rom-mac") {
            const auto mac = ParseMac(argv[++i]);
            if (!mac) return Usage();
            L2FwServerEthBootRomMACSet(mac->data());
        } else if (arg == "--chip-id") {
            const auto bytes = ParseHex6(argv[++i]);
            if (!bytes) return Usage();
            chip = *bytes;
            L2FwServerEthBootChipIdSet(chip.data());
        } else if (arg == "--test-mode") {
            if (L2FwServerTestModeSet(static_cast<t_l2fwserverTestMode>(std::atoi(argv[++i]))) != 0) return Usage();
        } else if (arg == "--vlan") {
            if (L2FwServerVLANConfigure(TRUE, static_cast<INT16U>(std::atoi(argv[++i])), 0) != 0) return Usage();
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            positional.push_back(arg);
        }
    }
    t_l2fwserverErrorCode started = L2FWSERVER_ERROR_BAD_ARGS;
    if (positional.size() >= 3 && positional[0] == "upgrade") {
        std::optional<std::array<INT8U, 6>> mac;
        if (positional.size() == 4 && !(mac = ParseMac(positional[3].c_str()))) return Usage();
        started = L2FwServerUpgradeStart(positional[2].c_str(), positional[1].c_str(), announce,
                                         mac ? mac->data() : nullptr);
    } else if (positional.size() == 4 && positional[0] == "ethboot") {
        started = L2FwServerEthBootStart(positional[2].c_str(), positional[3].c_str(), positional[1].c_str(), announce);
    } else {
        return Usage();
    }
    if (started != L2FWSERVER_ERROR_NONE) {
        std::printf("not started %d\n", started);
        return 1;
    }
    L2FwServerWait();
    std::printf("state %d error %d sent %u total %u retransmissions %u elapsed_ms %u\n", L2FwServerStateGet(),
                L2FwServerErrorGet(), L2FwServerUploadedBytesGet(), L2FwServerTotalBytesGet(),
                L2FwServerRetransmissionsGet(), L2FwServerOperationElapsedTimeGet());
    return 0;
}
