// SPDX-License-Identifier: MIT
#include "discover_lcmp_command.h"

#include <memory>
#include <string>
#include <vector>

#include "LCMP_socket.h"
#include "configlayer.h"
#include "device.h"
#include "discover_command.h"
#include "failure_reason.h"
#include "interface_state.h"
#include "request.h"
#include "server.h"

namespace {

struct DeviceListDeleter {
    void operator()(t_device* list) const { DeviceListFree(list); }
};
struct InterfaceListDeleter {
    void operator()(t_interface* list) const { InterfaceListFree(list); }
};

// Interfaces worth an LCMP read: up, and not the loopback (no device lives there). Each read waits
// the whole LCMP time-out, so every interface left out saves seconds.
std::vector<std::string> InterfacesToAsk(const std::string& named) {
    std::vector<std::string> names;
    if (!named.empty()) {
        names.push_back(named);
        return names;
    }
    t_interface* head = nullptr;
    InterfaceListGet(&head);
    const std::unique_ptr<t_interface, InterfaceListDeleter> interfaces(head);
    for (const t_interface* i = interfaces.get(); i != nullptr; i = i->next) {
        if (i->name == nullptr) continue;
        const torav::InterfaceState state = torav::InterfaceStateGet(i->name);
        if (state.up && !state.loopback) names.emplace_back(i->name);
    }
    return names;
}

}  // namespace

INT32S DiscoverLcmpGet(INT32S inputLength, INT8U* message) {
    toravhost::DiscoverRequest request;
    if (!toravhost::ParseDiscoverRequest(message, inputLength, request)) {
        return toravhost::ReplyCode(message, SERVER_REPLY_REJECTED);
    }
    // VLAN 4095 is reserved: refused as command 0 refuses it, before anything is sent.
    if (request.vlanId > 4094) {
        toravhost::FailureNote(toravhost::Reason::VlanInvalid, "the VLAN id is the reserved one; valid ids are 1 to 4094 (0: untagged)");
        return toravhost::ReplyCode(message, SERVER_REPLY_FAILED);
    }
    if (!request.interfaceName.empty() && !toravhost::InterfaceUsable(request.interfaceName)) {
        return toravhost::ReplyCode(message, SERVER_REPLY_FAILED);
    }
    if (request.vlanId != 0) LCMPVLANConfigure(TRUE, request.vlanId, 0);
    else LCMPVLANConfigure(FALSE, 0, 0);

    // One interface at a time, so that an interface that cannot be opened or read costs only its
    // own devices.
    t_device* head = nullptr;
    for (const auto& name : InterfacesToAsk(request.interfaceName)) ConfiglayerDiscover(name.c_str(), &head);
    const std::unique_ptr<t_device, DeviceListDeleter> devices(head);
    if (!devices) toravhost::FailureNote(toravhost::Reason::NoAnswer, "no LCMP device answered");
    return toravhost::DiscoverReplyWrite(devices.get(), message);
}
