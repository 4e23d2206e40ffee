// SPDX-License-Identifier: MIT
#include "discover_command.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "failure_reason.h"
#include "mac_discover.h"
#include "request.h"
#include "server.h"

namespace toravhost {

bool ParseDiscoverRequest(const INT8U* message, INT32S inputLength, DiscoverRequest& request) {
    RequestReader reader(message, inputLength);
    INT8U nameLength = 0;
    return reader.U8(nameLength) && reader.Text(nameLength, request.interfaceName) && reader.VlanId(request.vlanId);
}

INT32S DiscoverReplyWrite(const t_device* devices, INT8U* message) {
    if (devices == nullptr) return ReplyCode(message, SERVER_REPLY_FAILED);
    ReplyWriter reply(message, SERVER_REPLY_DEVICE_LIST);
    const std::size_t countOffset = reply.Position();
    reply.U8(0);
    // The count is one byte: a reply lists at most 255 devices, so that the count always tells
    // how many entries follow.
    constexpr INT8U kMaxEntries = 255;
    INT8U count = 0;
    for (const t_device* d = devices; d != nullptr && reply.Ok() && count < kMaxEntries; d = d->next) {
        const std::size_t nameLength = d->interfaceName != nullptr ? std::strlen(d->interfaceName) : 0;
        // An interface name is at most 15 characters; a longer one could not be told by its
        // one-byte length and is cut there.
        const std::size_t written = nameLength > 0xFF ? 0xFF : nameLength;
        reply.U8(static_cast<INT8U>(d->type))
            .U8(static_cast<INT8U>(written))
            .Text(std::string_view(d->interfaceName != nullptr ? d->interfaceName : "", written))
            .Bytes(d->deviceMACAddr);
        ++count;
    }
    if (reply.Ok()) message[countOffset] = count;
    return reply.Length();
}

}  // namespace toravhost

namespace {

struct DeviceListDeleter {
    void operator()(t_device* list) const { DeviceListFree(list); }
};

}  // namespace

INT32S DiscoverGet(INT32S inputLength, INT8U* message) {
    toravhost::DiscoverRequest request;
    if (!toravhost::ParseDiscoverRequest(message, inputLength, request)) {
        toravhost::FailureNote(toravhost::Reason::Malformed, "the interface name runs past the bytes received");
        return toravhost::ReplyCode(message, SERVER_REPLY_REJECTED);
    }
    // The setting stays in force until the next discovery command changes it. VLAN 4095 is
    // reserved and refused: discovering anyway would tag the frame with whatever an earlier
    // request had set.
    const t_macDiscoverErrorCode configured = request.vlanId != 0 ? MACDiscoverVLANConfigure(TRUE, request.vlanId, 0)
                                                                  : MACDiscoverVLANConfigure(FALSE, 0, 0);
    if (configured != MACDISCOVER_ERROR_NONE) {
        toravhost::FailureNote(toravhost::Reason::VlanInvalid, "the VLAN id is the reserved one; valid ids are 1 to 4094 (0: untagged)");
        return toravhost::ReplyCode(message, SERVER_REPLY_FAILED);
    }
    t_device* head = nullptr;
    const t_macDiscoverErrorCode result = MACDiscoverGet(nullptr, TRUE, &head);
    std::unique_ptr<t_device, DeviceListDeleter> devices(head);
    if (result != MACDISCOVER_ERROR_NONE || !devices) {
        toravhost::FailureNote(toravhost::Reason::NoAnswer, toravhost::RawSocketPrivilege()
                                                               ? "no SCP or ROM-boot device answered on any interface"
                                                               : "toravhost may not open raw packet sockets (CAP_NET_RAW)");
    }
    if (result != MACDISCOVER_ERROR_NONE) return toravhost::ReplyCode(message, SERVER_REPLY_FAILED);
    return toravhost::DiscoverReplyWrite(devices.get(), message);
}
