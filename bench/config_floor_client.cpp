// SPDX-License-Identifier: MIT
// The floor of the configuration benchmark (config_lab_bench.py runs it): a read-all done by the
// least a client can do, on one thread with one blocking packet socket. It sends the same requests
// toravhost sends (built, enciphered and parsed with the library's own codec, so the cipher and the
// conversions cost the same) but has no command server, no LCMP session, no receive thread and no
// callbacks. What toravhost needs beyond this floor is what its design costs.
//
//   config_floor_client IFNAME DEVICE_MAC PASSWORD RUNS
//
// Prints one line per run: "run SECONDS PARAMETERS", from the first request handed to the kernel
// to the last answer parsed into text.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "LCMP_comm_private.h"
#include "bench_mac.h"
#include "LCMP_link_private.h"
#include "configlayer.h"
#include "configlayer_private.h"
#include "macaddress.h"
#include "packet_address.h"
#include "unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace torav::lcmp;

struct ListDeleter {
    void operator()(t_lcmpValueList* list) const { LCMPValueListDestroy(list); }
};
using ValueList = std::unique_ptr<t_lcmpValueList, ListDeleter>;
struct ParamsDeleter {
    void operator()(t_configlayerParam* params) const { ConfiglayerParamsDestroy(params); }
};
using Params = std::unique_ptr<t_configlayerParam, ParamsDeleter>;
struct StateDeleter {
    void operator()(t_lcmpCallbackData* state) const { CallbackDataDestroy(state); }
};

class FloorClient {
public:
    FloorClient(const char* ifname, const INT8U device[6], const char* password)
        : index_(static_cast<int>(if_nametoindex(ifname))),
          socket_(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)),
          protection_{password, LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1, LCMP_HASH_SHA256} {
        std::memcpy(device_, device, 6);
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(LCMP_ETHERTYPE);
        address.sll_ifindex = index_;
        if (MacAddressGet(ifname, host_) != 0 || !socket_ ||
            ::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::perror("floor client socket");
            std::exit(1);
        }
    }

    // The values of one read, or none when the device did not answer within a second.
    ValueList Read(const t_lcmpValueList* request) {
        const auto tid = static_cast<INT16U>(0x7000 + tid_++);
        std::unique_ptr<t_lcmpCallbackData, StateDeleter> state(nullptr);
        t_lcmpValueList* values = nullptr;
        state.reset(CallbackDataCreate(&values, tid, &protection_, nullptr));
        ValueList owned(nullptr);
        std::vector<INT8U> body;
        if (!state || !state->encryptionConf || !state->encryptionConf->key ||
            RequestBodyCompose(LCMP_CONTROL_VENDOR, host_, tid, request, &protection_, body,
                               &*state->encryptionConf->key) != LCMP_ERROR_NONE ||
            !Send(body))
            return owned;
        std::vector<INT8U> joined;
        if (!Receive(joined)) return owned;
        ConfirmationParse(*state, device_, LCMP_READ_CNF, joined);
        owned.reset(values);
        return owned;
    }

private:
    bool Send(const std::vector<INT8U>& body) {
        const sockaddr_ll to = torav::PacketDestination(index_, LCMP_ETHERTYPE, device_);
        return MessageSegmentsEach(LCMP_READ_REQ, seq_++, body,
                                   [&](const INT8U* header, std::span<const INT8U> segment) {
            std::array<INT8U, LCMP_MAX_FRAME_LENGTH> frame{};
            const std::size_t size = LcmpFrameEncode(frame, device_, host_, VlanTag{}, header, segment);
            const bool sent = size != 0 && ::sendto(socket_.Get(), frame.data(), size, 0,
                                                    reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
            return sent ? LCMP_ERROR_NONE : LCMP_ERROR_SENDTO;
        }) == LCMP_ERROR_NONE;
    }

    // The next confirmation from the device, its segments joined by the library's reassembly.
    bool Receive(std::vector<INT8U>& joined) {
        SegmentedFramesListPtr store;
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        std::array<INT8U, LCMP_MAX_FRAME_LENGTH> buffer{};
        ReceivedMessage message;
        bool whole = false;
        while (!whole && Clock::now() < deadline) {
            pollfd p{socket_.Get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(socket_.Get(), buffer.data(), buffer.size(), 0);
            whole = n > 0 && ReceivedMessageTake(store, {buffer.data(), std::size_t(n)}, 0, message) &&
                    message.opcode == LCMP_READ_CNF && std::memcmp(message.srcMAC.data(), device_, 6) == 0;
        }
        if (whole) joined.assign(message.data.begin(), message.data.end());
        SegmentedFramesListDestroy(store);
        return whole;
    }

    int index_;
    torav::UniqueFd socket_;
    t_lcmpEncryptionConf protection_;
    INT8U host_[6] = {};
    INT8U device_[6] = {};
    INT16U seq_ = 0;
    INT16U tid_ = 0;
};

// One read-all: the names, then their values in batches; the number of parameters read, or -1.
long ReadAll(FloorClient& client) {
    t_lcmpValueList* request = nullptr;
    if (GenerateGetValueList(FALSE, nullptr, &request) != CONFIGLAYER_ERROR_NONE) return -1;
    const ValueList namesRequest(request);
    const ValueList namesAnswer = client.Read(namesRequest.get());
    t_configlayerParam* names = nullptr;
    if (!namesAnswer || AddParamsFromList(namesAnswer.get(), &names) != CONFIGLAYER_ERROR_NONE) return -1;
    Params remaining(names);
    struct Output {
        t_configlayerParam* head = nullptr;
        ~Output() { ConfiglayerParamsDestroy(head); }
    } output;
    t_configlayerParam** outputEnd = &output.head;
    long count = 0;
    for (;;) {
        t_configlayerParam* front = remaining.release();
        const Params batch(ConfiglayerParamsTakeFront(&front, kConfiglayerGetAllBatch));
        remaining.reset(front);
        if (!batch) break;
        request = nullptr;
        if (GenerateGetValueList(FALSE, batch.get(), &request) != CONFIGLAYER_ERROR_NONE) return -1;
        const ValueList batchRequest(request);
        const ValueList answer = client.Read(batchRequest.get());
        while (*outputEnd != nullptr) outputEnd = &(*outputEnd)->next;
        if (!answer || FillParams(answer.get(), outputEnd, FALSE) != CONFIGLAYER_ERROR_NONE) return -1;
    }
    for (const t_configlayerParam* p = output.head; p != nullptr; p = p->next) ++count;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: config_floor_client IFNAME DEVICE_MAC PASSWORD RUNS\n");
        return 2;
    }
    INT8U device[6];
    if (!ParseMac(argv[2], device)) return 2;
    FloorClient client(argv[1], device, argv[3]);
    const int runs = std::atoi(argv[4]);
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const long count = ReadAll(client);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("run %.6f %ld\n", seconds, count);
        std::fflush(stdout);
        if (count < 0) return 1;
    }
    return 0;
}
