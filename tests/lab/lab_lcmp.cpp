// SPDX-License-Identifier: MIT
// Lab helper: drives the LCMP link and messaging of the library inside a lab namespace.
//
//   lab_lcmp [options] send IFNAME DST OPCODE:LENGTH...
//       opens the link and sends one message per argument (payload byte i = i mod 251) to DST;
//       prints "sent <seq> <result>" per message
//   lab_lcmp [options] listen IFNAME MS CALLBACK...
//       installs the callbacks in order (CALLBACK: OPCODE or OPCODE@MAC), prints "ready", then for
//       MS milliseconds one line per call: "cb <index> <src> <opcode> <length> <hex of the data>"
//   lab_lcmp [options] read|write|control IFNAME DEST [TYPE:HEX]...
//       LCMPInit, --repeat exchanges (DEST: a MAC, "multicast" or "broadcast"), LCMPEnd; prints
//       per exchange "result <name> <ms>" and "value <src> <type> <response ms> <hex>" per value
//   lab_lcmp [options] notify IFNAME DEST MS [TYPE:HEX]...
//       LCMPNotify, then prints "notified <type>:<hex>..." per callback for MS milliseconds
//   lab_lcmp [options] soak IFNAME DEST DONEFILE [TYPE:HEX]...
//       one read, then "ready", then "rss <kB>" every 200 ms until DONEFILE exists, then one more
//       read ("result"/"value" lines as for read)
//
// Options: --timeout MS (LCMPTimeoutConfSet), --vlan VID:PCP, --password P, --hash sha256|legacy,
// --marker TYPE:LENGTH (default 32:1), --control CODE, --repeat N, --no-end (LCMPInit without
// LCMPEnd checks: skip LCMPEnd).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LCMP_comm.h"

namespace {

// Parsed before any library call: main applies the timeout and VLAN once, and Exchange rebuilds
// the encryption settings from password, marker and hash on every exchange. Only --password sets
// encrypted, so --marker and --hash change nothing without it.
struct Options {
    bool timeoutSet = false;
    INT32U timeoutMs = 0;
    bool vlan = false;
    INT16U vid = 0;
    INT8U pcp = 0;
    std::string password;
    bool encrypted = false;
    t_lcmpEncryptionHash hash = LCMP_HASH_SHA256;
    t_lcmpValueType marker = LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE;
    INT16U markerLength = 1;
    t_lcmpControlCode control = LCMP_CONTROL_VENDOR;
    int repeat = 1;
};

// Callbacks print while main sleeps, so their lines and main's "ready" and "result" lines are
// printed under this lock and flushed, keeping each line whole.
std::mutex outputMutex;

// Codes not listed here all print as LCMP_ERROR_OTHER, so two different unlisted codes look the
// same in the output.
const char* ErrorName(t_lcmpErrorCode code) {
    switch (code) {
        case LCMP_ERROR_NONE: return "LCMP_ERROR_NONE";
        case LCMP_ERROR_SOCKET_NOT_OPENED: return "LCMP_ERROR_SOCKET_NOT_OPENED";
        case LCMP_ERROR_ETH_IF: return "LCMP_ERROR_ETH_IF";
        case LCMP_ERROR_SENDTO: return "LCMP_ERROR_SENDTO";
        case LCMP_ERROR_BAD_ARGS: return "LCMP_ERROR_BAD_ARGS";
        case LCMP_ERROR_MALLOC: return "LCMP_ERROR_MALLOC";
        case LCMP_ERROR_SEND_PACKET: return "LCMP_ERROR_SEND_PACKET";
        case LCMP_ERROR_UNICAST_READ_TIMEOUT: return "LCMP_ERROR_UNICAST_READ_TIMEOUT";
        case LCMP_ERROR_CALLBACK: return "LCMP_ERROR_CALLBACK";
        case LCMP_ERROR_ALREADY_INITIALIZED: return "LCMP_ERROR_ALREADY_INITIALIZED";
        default: return "LCMP_ERROR_OTHER";
    }
}

// %x takes any number of hex digits and the cast keeps the low byte, so "1ff" becomes 0xff; text
// after the sixth field is ignored. mac is written only after all six fields are read.
bool ParseMac(const char* text, INT8U mac[6]) {
    unsigned b[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<INT8U>(b[i]);
    return true;
}

// An empty buffer prints "-" so that every field stays a word and the space-separated columns keep
// their positions.
std::string Hex(const INT8U* data, std::size_t length) {
    std::string out;
    char byte[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        out += byte;
    }
    return out.empty() ? "-" : out;
}

std::string MacText(const INT8U* mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return text;
}

// "TYPE:HEX" arguments into a value list.
bool ValuesFromArgs(char** begin, char** end, t_lcmpValueList** list) {
    for (char** it = begin; it != end; ++it) {
        const char* colon = std::strchr(*it, ':');
        if (colon == nullptr) return false;
        const int type = std::atoi(*it);
        std::vector<INT8U> bytes;
        for (const char* p = colon + 1; p[0] && p[1]; p += 2) {
            unsigned b = 0;
            // The sscanf result is not checked; b starts at 0, so a pair that is not hex becomes
            // the byte 0.
            std::sscanf(p, "%2x", &b);
            bytes.push_back(static_cast<INT8U>(b));
        }
        if (LCMPValueAdd(list, static_cast<t_lcmpValueType>(type), static_cast<INT16U>(bytes.size()),
                         bytes.data()) != LCMP_ERROR_NONE)
            return false;
    }
    return true;
}

// A null list prints nothing.
void PrintValues(const t_lcmpValueList* list) {
    for (const t_lcmpValue* v = list ? list->head : nullptr; v != nullptr; v = v->next)
        std::printf("value %s %d %u %s\n", MacText(v->srcMAC).c_str(), static_cast<int>(v->type),
                    v->responseTime, Hex(v->value, v->valueLength).c_str());
}

// Unicast with an all-zero MAC unless ParseDestination fills in the MAC.
struct Destination {
    t_lcmpTransmissionType type = LCMP_UNICAST;
    INT8U mac[6] = {};
};

// "typeN" gives the raw transmission type N with the MAC left zero, and plain "type" gives 0. Any
// other text must be a MAC, which keeps the type unicast.
bool ParseDestination(const char* text, Destination& out) {
    if (std::strcmp(text, "multicast") == 0) out.type = LCMP_MULTICAST;
    else if (std::strcmp(text, "broadcast") == 0) out.type = LCMP_BROADCAST;
    else if (std::strncmp(text, "type", 4) == 0) out.type = static_cast<t_lcmpTransmissionType>(std::atoi(text + 4));
    else return ParseMac(text, out.mac);
    return true;
}

// atol skips the spaces after "VmRSS:" and stops at " kB", so "VmRSS:   1234 kB" gives 1234. The
// result is -1 when the line is missing or the file cannot be read.
long RssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Any kind other than read or write goes to LCMPControl, which takes no encryption and takes
// non-const pointers, so the const qualifiers are cast away. The time covers only the library
// call. Every caller ignores the return value.
int Exchange(const Options& options, const std::string& kind, const Destination& dest,
             const t_lcmpValueList* request) {
    // password is held by pointer into options.password, so conf is valid only while options
    // lives.
    t_lcmpEncryptionConf conf{options.password.c_str(), options.marker, options.markerLength, options.hash};
    const t_lcmpEncryptionConf* encryption = options.encrypted ? &conf : nullptr;
    t_lcmpValueList* answer = nullptr;
    const auto start = std::chrono::steady_clock::now();
    t_lcmpErrorCode result;
    if (kind == "read")
        result = LCMPRead(options.control, request, encryption, dest.type, dest.mac, &answer);
    else if (kind == "write")
        result = LCMPWrite(options.control, request, encryption, dest.type, dest.mac, &answer);
    else
        result = LCMPControl(options.control, const_cast<t_lcmpValueList*>(request), dest.type,
                             const_cast<INT8U*>(dest.mac), &answer);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    std::printf("result %s %lld\n", ErrorName(result), static_cast<long long>(elapsed.count()));
    PrintValues(answer);
    // When stdout is a pipe it is fully buffered; flushing here lets a reader see each exchange's
    // lines before the next one starts.
    std::fflush(stdout);
    LCMPValueListDestroy(answer);
    return result == LCMP_ERROR_NONE ? 0 : 1;
}

// index is the position of the CALLBACK argument, passed as k-1 through the void pointer, so the
// first callback given prints as 0.
void ListenCallback(INT8U* srcMAC, t_lcmpOpcodeType opcode, INT8U* data, INT16U length, void* index) {
    std::lock_guard lock(outputMutex);
    std::printf("cb %d %s %d %u %s\n", static_cast<int>(reinterpret_cast<std::intptr_t>(index)),
                MacText(srcMAC).c_str(), static_cast<int>(opcode), length, Hex(data, length).c_str());
    std::fflush(stdout);
}

// Prints one line per call, with every value in list order as "type:hex".
void NotifyCallback(t_lcmpValueList* values) {
    std::lock_guard lock(outputMutex);
    std::string line = "notified";
    for (const t_lcmpValue* v = values ? values->head : nullptr; v != nullptr; v = v->next)
        line += " " + std::to_string(v->type) + ":" + Hex(v->value, v->valueLength);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Usage() {
    std::fprintf(stderr, "usage: lab_lcmp [options] send|listen|read|write|control|notify|soak IFNAME ...\n");
    return 2;
}

}  // namespace

// Arguments are options while they start with "--". Each known option takes the next argument as
// its value, or "" if there is none. An unknown option exits with status 2.
int main(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--timeout") options.timeoutSet = true, options.timeoutMs = static_cast<INT32U>(std::atol(value)), ++i;
        else if (option == "--vlan") {
            unsigned vid = 0, pcp = 0;
            // The sscanf result is not checked: "--vlan 5" gives VID 5 and PCP 0.
            std::sscanf(value, "%u:%u", &vid, &pcp);
            options.vlan = true, options.vid = static_cast<INT16U>(vid), options.pcp = static_cast<INT8U>(pcp), ++i;
        } else if (option == "--password") options.password = value, options.encrypted = true, ++i;
        else if (option == "--hash") options.hash = std::strcmp(value, "legacy") == 0 ? LCMP_HASH_LEGACY : LCMP_HASH_SHA256, ++i;
        else if (option == "--marker") {
            unsigned type = 0, length = 0;
            std::sscanf(value, "%u:%u", &type, &length);
            options.marker = static_cast<t_lcmpValueType>(type), options.markerLength = static_cast<INT16U>(length), ++i;
        } else if (option == "--control") options.control = static_cast<t_lcmpControlCode>(std::atoi(value)), ++i;
        else if (option == "--repeat") options.repeat = std::atoi(value), ++i;
        else return Usage();
    }
    // At least the command and IFNAME must follow the options.
    if (argc - i < 2) return Usage();
    const std::string command = argv[i];
    const char* ifname = argv[i + 1];
    char** rest = argv + i + 2;
    const int restCount = argc - i - 2;
    // Timeout and VLAN are set before any socket is opened, for every command.
    if (options.timeoutSet) LCMPTimeoutConfSet(options.timeoutMs);
    if (options.vlan && LCMPVLANConfigure(TRUE, options.vid, options.pcp) != LCMP_ERROR_NONE) {
        std::fprintf(stderr, "bad VLAN\n");
        return 2;
    }

    // rest[0] is DST and each later argument is OPCODE:LENGTH. With no colon the length is 0.
    // "7:300" sends 300 bytes that count 0..250 and then 0..48. The length is cast to 16 bits.
    if (command == "send") {
        INT8U dst[6];
        if (restCount < 2 || !ParseMac(rest[0], dst)) return Usage();
        const t_lcmpErrorCode opened = LCMPSocketInit(ifname);
        if (opened != LCMP_ERROR_NONE) {
            std::printf("init %s\n", ErrorName(opened));
            return 1;
        }
        for (int k = 1; k < restCount; ++k) {
            const auto opcode = static_cast<t_lcmpOpcodeType>(std::atoi(rest[k]));
            const char* colon = std::strchr(rest[k], ':');
            const long length = colon ? std::atol(colon + 1) : 0;
            std::vector<INT8U> payload(static_cast<std::size_t>(length));
            for (std::size_t b = 0; b < payload.size(); ++b) payload[b] = static_cast<INT8U>(b % 251);
            // If the library does not write seq, 65535 is printed.
            INT16U seq = 0xFFFF;
            const t_lcmpErrorCode result =
                LCMPPacketSend(dst, opcode, static_cast<INT16U>(length), payload.data(), &seq);
            std::printf("sent %u %s\n", seq, ErrorName(result));
        }
        LCMPSocketEnd();
        return 0;
    }
    // rest[0] is MS. Callbacks are installed only after the socket is open, with the parsed MAC,
    // or null when the argument has no '@'.
    if (command == "listen") {
        if (restCount < 1) return Usage();
        const int ms = std::atoi(rest[0]);
        const t_lcmpErrorCode opened = LCMPSocketInit(ifname);
        if (opened != LCMP_ERROR_NONE) {
            std::printf("init %s\n", ErrorName(opened));
            return 1;
        }
        for (int k = 1; k < restCount; ++k) {
            const int opcode = std::atoi(rest[k]);
            const char* at = std::strchr(rest[k], '@');
            INT8U mac[6];
            if (at != nullptr && !ParseMac(at + 1, mac)) return Usage();
            LCMPCallBackInstall(ListenCallback, at ? mac : nullptr, static_cast<t_lcmpOpcodeType>(opcode),
                                reinterpret_cast<void*>(static_cast<std::intptr_t>(k - 1)));
        }
        {
            // Callbacks may already be running, so "ready" takes the same lock as their lines.
            std::lock_guard lock(outputMutex);
            std::printf("ready\n");
            std::fflush(stdout);
        }
        // After the listening time, LCMPSocketEnd is timed in microseconds and reported as
        // "ended".
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const auto start = std::chrono::steady_clock::now();
        LCMPSocketEnd();
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("ended %lld\n", static_cast<long long>(took.count()));
        return 0;
    }

    // The remaining commands share one LCMPInit. Every path below reaches LCMPEnd, including those
    // that end with a usage error.
    Destination dest;
    if (restCount < 1 || !ParseDestination(rest[0], dest)) return Usage();
    const t_lcmpErrorCode opened = LCMPInit(ifname);
    if (opened != LCMP_ERROR_NONE) {
        std::printf("init %s\n", ErrorName(opened));
        return 1;
    }
    int status = 0;
    // A bad value argument sets status to 2 and skips the loop. A repeat of 0 or less runs no
    // exchange. Exchange results do not change status.
    if (command == "read" || command == "write" || command == "control") {
        t_lcmpValueList* request = nullptr;
        if (!ValuesFromArgs(rest + 1, rest + restCount, &request)) status = Usage();
        for (int k = 0; status == 0 && k < options.repeat; ++k) Exchange(options, command, dest, request);
        LCMPValueListDestroy(request);
    } else if (command == "notify") {
        if (restCount < 2) {
            status = Usage();
        } else {
            t_lcmpValueList* values = nullptr;
            ValuesFromArgs(rest + 2, rest + restCount, &values);
            const t_lcmpErrorCode result =
                LCMPNotify(options.control, values, dest.type, dest.mac, NotifyCallback, TRUE);
            {
                std::lock_guard lock(outputMutex);
                std::printf("result %s\n", ErrorName(result));
                std::fflush(stdout);
            }
            // Sleeping MS milliseconds gives callbacks time to arrive before values is freed and
            // LCMPEnd runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest[1])));
            LCMPValueListDestroy(values);
        }
    } else if (command == "soak") {
        t_lcmpValueList* request = nullptr;
        if (restCount < 2 || !ValuesFromArgs(rest + 2, rest + restCount, &request)) status = Usage();
        if (status == 0) {
            Exchange(options, "read", dest, request);
            std::printf("ready\n");
            std::fflush(stdout);
            while (::access(rest[1], F_OK) != 0) {
                std::printf("rss %ld\n", RssKb());
                std::fflush(stdout);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            std::printf("rss %ld\n", RssKb());
            Exchange(options, "read", dest, request);
        }
        LCMPValueListDestroy(request);
    } else {
        status = Usage();
    }
    // Runs for every command that got past LCMPInit, whatever status holds.
    LCMPEnd();
    return status;
}
