// SPDX-License-Identifier: MIT
// Wire benchmark of LCMP exchanges, run inside a lab namespace facing an LCMP device emulator (see
// lcmp_wire_bench.py, which sets it up): the time of one LCMPRead, and the time of the same
// request and answer exchanged by a minimal client of our own on a raw packet socket, interleaved
// in one run. The difference of the medians is what the library adds.
//
//   lcmp_wire_bench IFNAME DEVICE_MAC [COUNT]
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "LCMP_comm.h"
#include "bench_mac.h"
#include "macaddress.h"

namespace {

using Clock = std::chrono::steady_clock;

// INFO, DATAMODEL (public) and a READ_REQ naming A.B, as a configuration read sends them.
const INT8U kInfo[] = {0x71, 0x3A, 0x02, 0x00, 0x00};
const INT8U kDataModel[] = {0x00};
const INT8U kReadReq[] = {0x05, 0x00, 0x01, 0x0A, 0x41, 0x2E, 0x42};

// Takes the vector by value, so sorting leaves the caller's samples untouched. For an even count
// it picks the upper middle: with 4 samples it returns index 2 of the sorted copy. An empty vector
// gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The reference: one frame out, wait for the confirmation with our transaction id, nothing else.
class RawClient {
public:
    // Binding to ethertype 0x22E3 on the named interface means recv only sees frames of that type.
    // The program exits if the socket or the bind fails.
    RawClient(const char* ifname, const INT8U device[6]) {
        std::memcpy(device_, device, 6);
        MacAddressGet(ifname, host_);
        fd_ = ::socket(AF_PACKET, SOCK_RAW, 0);
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(0x22E3);
        address.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("raw client socket");
            std::exit(1);
        }
    }
    ~RawClient() { ::close(fd_); }

    // Builds the request by hand. The body is 1 byte, the host MAC (6), the values length (2), the
    // transaction id (2), then three values. That makes 1+6+2+2+22 = 33 bytes.
    bool Exchange(INT16U tid) {
        std::vector<INT8U> body = {0x03};
        body.insert(body.end(), host_, host_ + 6);
        // Each value costs a 3-byte header (type and 16-bit length) plus its data: 3*3 + 5 + 1 + 7
        // = 22.
        const INT16U valuesLength = 3 * 3 + sizeof kInfo + sizeof kDataModel + sizeof kReadReq;
        Le16(body, valuesLength);
        Le16(body, tid);
        Value(body, 0, kInfo, sizeof kInfo);
        Value(body, 32, kDataModel, sizeof kDataModel);
        Value(body, 35, kReadReq, sizeof kReadReq);
        std::vector<INT8U> frame(device_, device_ + 6);
        frame.insert(frame.end(), host_, host_ + 6);
        frame.push_back(0x22);
        frame.push_back(0xE3);
        // Packs the body length into the low 12 bits and the opcode above bit 12, sent as three
        // little-endian bytes. The body length must stay under 4096 or it would spill into the
        // opcode bits. Here it is 33.
        const INT32U word = static_cast<INT32U>(body.size()) | INT32U(LCMP_READ_REQ) << 12;
        const INT8U mmh[8] = {static_cast<INT8U>(word), static_cast<INT8U>(word >> 8),
                              static_cast<INT8U>(word >> 16), 0, 0, static_cast<INT8U>(seq_),
                              static_cast<INT8U>(seq_ >> 8), 0x10};
        // The 16-bit sequence number advances once per frame and wraps after 65535.
        ++seq_;
        frame.insert(frame.end(), mmh, mmh + 8);
        frame.insert(frame.end(), body.begin(), body.end());
        // Pads to the 60-byte Ethernet minimum. For example, 14 + 8 + 33 = 55 bytes is padded to
        // 60.
        if (frame.size() < 60) frame.resize(60, 0);
        if (::send(fd_, frame.data(), frame.size(), 0) < 0) return false;
        INT8U buffer[1522];
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        // Polls in 100 ms slices so the one-second deadline is checked regularly. Unrelated frames
        // are skipped without resetting it.
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // At least 27 bytes are needed to read the transaction id at offsets 25 and 26. Frames
            // of other ethertypes are ignored.
            if (n < 27 || buffer[12] != 0x22 || buffer[13] != 0xE3) continue;
            // Unpacks the opcode the same way the request packed it: bits 12 and up of the first
            // three header bytes.
            const INT32U got = buffer[14] | buffer[15] << 8 | buffer[16] << 16;
            if ((got >> 12) == LCMP_READ_CNF && (buffer[25] | buffer[26] << 8) == tid) return true;
        }
        return false;
    }

private:
    static void Le16(std::vector<INT8U>& out, INT16U v) {
        out.push_back(static_cast<INT8U>(v));
        out.push_back(static_cast<INT8U>(v >> 8));
    }
    static void Value(std::vector<INT8U>& out, INT8U type, const INT8U* data, INT16U length) {
        out.push_back(type);
        Le16(out, length);
        out.insert(out.end(), data, data + length);
    }
    int fd_ = -1;
    INT8U host_[6] = {};
    INT8U device_[6] = {};
    INT16U seq_ = 0;
};

struct ListDeleter {
    void operator()(t_lcmpValueList* list) const { LCMPValueListDestroy(list); }
};

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

// COUNT defaults to 1000. A non-numeric COUNT parses as 0, which runs no exchanges and prints
// medians of 0.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lcmp_wire_bench IFNAME DEVICE_MAC [COUNT]\n");
        return 2;
    }
    const char* ifname = argv[1];
    INT8U device[6];
    if (!ParseMac(argv[2], device)) return 2;
    const int count = argc > 3 ? std::atoi(argv[3]) : 1000;

    // The request list is built once and reused for every read. The unique_ptr frees it when main
    // returns.
    t_lcmpValueList* request = nullptr;
    LCMPValueAdd(&request, LCMP_VALUE_INFO, sizeof kInfo, kInfo);
    LCMPValueAdd(&request, LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, sizeof kDataModel, kDataModel);
    LCMPValueAdd(&request, LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_REQ, sizeof kReadReq, kReadReq);
    std::unique_ptr<t_lcmpValueList, ListDeleter> owned(request);
    const t_lcmpEncryptionConf protection{"bench-password", LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1,
                                          LCMP_HASH_SHA256};

    RawClient raw(ifname, device);
    std::vector<double> library, reference, protectedReads, openReadClose;
    int failures = 0;
    if (LCMPInit(ifname) != LCMP_ERROR_NONE) return 1;
    // The three kinds of exchange alternate within each iteration, so any drift in the device or
    // host affects all three alike.
    for (int i = 0; i < count; ++i) {
        t_lcmpValueList* answer = nullptr;
        auto start = Clock::now();
        const t_lcmpErrorCode result = LCMPRead(LCMP_CONTROL_VENDOR, request, nullptr, LCMP_UNICAST, device, &answer);
        library.push_back(Us(Clock::now() - start));
        // Each boolean adds 0 or 1. A read counts as failed if it returns an error, no answer, or
        // an answer without exactly three values.
        failures += result != LCMP_ERROR_NONE || answer == nullptr || answer->numValues != 3;
        LCMPValueListDestroy(answer);

        start = Clock::now();
        // Transaction ids start at 0x5A00 and follow i, truncated to 16 bits.
        failures += !raw.Exchange(static_cast<INT16U>(0x5A00 + i));
        reference.push_back(Us(Clock::now() - start));

        answer = nullptr;
        start = Clock::now();
        failures += LCMPRead(LCMP_CONTROL_VENDOR, request, &protection, LCMP_UNICAST, device, &answer) !=
                    LCMP_ERROR_NONE;
        protectedReads.push_back(Us(Clock::now() - start));
        LCMPValueListDestroy(answer);
    }
    // LCMP is closed here because each iteration of the next loop opens and closes it itself.
    LCMPEnd();
    // A configuration command opens and closes LCMP around every read.
    for (int i = 0; i < std::min(count, 200); ++i) {
        t_lcmpValueList* answer = nullptr;
        const auto start = Clock::now();
        failures += LCMPInit(ifname) != LCMP_ERROR_NONE;
        failures += LCMPRead(LCMP_CONTROL_VENDOR, request, nullptr, LCMP_UNICAST, device, &answer) !=
                    LCMP_ERROR_NONE;
        LCMPEnd();
        openReadClose.push_back(Us(Clock::now() - start));
        LCMPValueListDestroy(answer);
    }
    // The overhead is a difference of medians, so it can come out negative.
    const double lib = Median(library), ref = Median(reference);
    std::printf("exchanges: %d each, failures: %d\n", count, failures);
    std::printf("median LCMPRead:                      %8.1f us\n", lib);
    std::printf("median raw-socket client (reference): %8.1f us\n", ref);
    std::printf("library overhead (difference):        %8.1f us\n", lib - ref);
    std::printf("median enciphered LCMPRead (SHA-256):  %8.1f us\n", Median(protectedReads));
    std::printf("median LCMPInit + LCMPRead + LCMPEnd:  %8.1f us\n", Median(openReadClose));
    return failures == 0 ? 0 : 1;
}
