// SPDX-License-Identifier: MIT
#include "config_commands.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "LCMP_socket.h"
#include "byte_io.h"
#include "device.h"
#include "failure_reason.h"
#include "request.h"
#include "scp_commands.h"
#include "server.h"

namespace {

using toravhost::ConfigRequest;
using toravhost::Reason;
void Note(Reason reason, std::string detail) { toravhost::FailureNote(reason, std::move(detail)); }
using toravhost::ReplyCode;

constexpr const CHAR* kFactoryResetName = "FACTORYRESET.GENERAL.FORCE_RESET";
constexpr const CHAR* kFactoryResetValue = "1";
constexpr std::size_t kParamsRecordsOffset = 8;  // reply code, 4-byte records length, records
constexpr INT16U kVlanIdReserved = 4095;

// Owns a list that the library fills through a pointer to its head, and frees it with `Free`.
template <typename T, void (*Free)(T*)>
struct ListOwner {
    T* list = nullptr;
    ListOwner() = default;
    ListOwner(const ListOwner&) = delete;
    ListOwner& operator=(const ListOwner&) = delete;
    ~ListOwner() { Free(list); }
};
using ParamsOwner = ListOwner<t_configlayerParam, ConfiglayerParamsDestroy>;
using DeviceOwner = ListOwner<t_device, DeviceListFree>;

// The next NUL-terminated text of a parameter block; the last one may end with the block instead.
bool NextBlockText(torav::ByteReader& block, std::string& text) {
    if (block.AtEnd()) return false;
    const std::span<const INT8U> rest = block.Rest();
    const auto length = static_cast<std::size_t>(std::find(rest.begin(), rest.end(), INT8U{0}) - rest.begin());
    std::span<const INT8U> bytes;
    block.ReadView(length, bytes);
    block.Skip(1);  // the terminator, when there is one
    text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
}

// Server messages go to standard output, flushed at once (as every server message).
void PrintConfiglayerError(t_configlayerErrorCode result) {
    std::printf("Configlayer error %d\n", static_cast<int>(result));
    std::fflush(stdout);
}

// What the configuration layer's result says of the device. LCMP cannot tell a wrong password
// from an absent device: a device ignores a request it cannot decipher.
void NoteLcmpFailure(t_configlayerErrorCode result, const std::string& interfaceName, const t_configlayerParam* output) {
    switch (result) {
        case CONFIGLAYER_ERROR_NONE:
            return;
        case CONFIGLAYER_ERROR_PARAM:
        case CONFIGLAYER_ERROR_RFA: {
            std::string refused;
            std::size_t count = 0, total = 0;
            for (const t_configlayerParam* p = output; p != nullptr; p = p->next, ++total) {
                if (p->type != PARAM_TYPE_ERROR) continue;
                if (count++ < 4) {
                    refused += std::string(count > 1 ? "; " : "") + (p->name != nullptr ? p->name : "") + ": " +
                               (p->value != nullptr ? p->value : "");
                }
            }
            Note(Reason::ParametersRefused, "the device refused " + std::to_string(count) + " of " +
                                                std::to_string(total) + " parameters (" + refused + ")");
            return;
        }
        case CONFIGLAYER_ERROR_BAD_ARGS:
            Note(Reason::ValueNotConvertible, "a value does not convert to its parameter's type (or a name is too long)");
            return;
        default:
            Note(Reason::NoAnswer, "no answer from the device under either password hash: it is absent, behind "
                                   "another interface or VLAN, or the password is wrong" +
                                       toravhost::MtuHint(interfaceName));
            return;
    }
}

// Parameter-list reply: code 7, the records' length, the records. Reply 4 when they do not fit.
// Every byte of the reply is written, so the rest of the buffer need not be cleared first.
INT32S ParamsReply(t_configlayerParam* params, INT8U* message) {
    INT32U recordsLength = 0;
    if (ConfiglayerResponseToMessage(params, &recordsLength, message + kParamsRecordsOffset,
                                     kMessageBufferSize - kParamsRecordsOffset) == FALSE) {
        toravhost::FailureNote(Reason::ReplyTooLarge, "the answer does not fit in one reply of " +
                                                          std::to_string(kMessageBufferSize) + " bytes");
        return ReplyCode(message, SERVER_REPLY_FAILED);
    }
    torav::ByteWriter header(message + toravhost::kReplyCodeOffset, kParamsRecordsOffset - toravhost::kReplyCodeOffset);
    header.WriteU8(SERVER_REPLY_PARAMS);
    header.WriteBe32(recordsLength);
    return static_cast<INT32S>(kParamsRecordsOffset + recordsLength);
}

// The one place where the device kind picks the protocol of a configuration command.
INT32S ConfigCommandForKind(INT8U command, const ConfigRequest& request, INT8U* message) {
    const bool known = request.deviceKind == DEVICE_KALDOR_LCMP || request.deviceKind == DEVICE_KALDOR_SCP;
    if (known && !toravhost::InterfaceUsable(request.interfaceName)) return ReplyCode(message, SERVER_REPLY_FAILED);
    switch (request.deviceKind) {
        case DEVICE_KALDOR_LCMP:
            return toravhost::LcmpConfigCommand(command, request, message);
        case DEVICE_KALDOR_SCP:
            return ScpConfigCommand(command, request, message);
        default:
            toravhost::FailureNote(Reason::Malformed, "device kind " + std::to_string(request.deviceKind) +
                                                          " is neither LCMP (3) nor SCP (2)");
            return ReplyCode(message, SERVER_REPLY_REJECTED);
    }
}

INT32S ConfigCommand(INT8U command, INT32S inputLength, INT8U* message) {
    ConfigRequest request;
    const bool withBlock = command == SERVER_COMMAND_GET || command == SERVER_COMMAND_SET;
    if (!toravhost::ParseConfigRequest(message, inputLength, withBlock, request)) {
        toravhost::FailureNote(Reason::Malformed, "a field of the request runs past the bytes received");
        return ReplyCode(message, SERVER_REPLY_REJECTED);
    }
    if (withBlock && !toravhost::ParamsBlockNamed(request.block, command == SERVER_COMMAND_SET)) {
        toravhost::FailureNote(Reason::Malformed, "the request names a parameter with an empty name");
        return ReplyCode(message, SERVER_REPLY_REJECTED);
    }
    const char* kind = request.deviceKind == DEVICE_KALDOR_SCP ? "SCP" : "LCMP";
    toravhost::FailureSubject(toravhost::MacText(request.deviceMac) + " (" + kind + ") through " +
                              request.interfaceName);
    // 4095 is reserved: the link refuses it, and the exchange would go out tagged with the VLAN of
    // an earlier request. Refused like discovery refuses it, with every setting left as it was.
    if (request.vlanId == kVlanIdReserved) {
        toravhost::FailureNote(Reason::VlanInvalid, "the VLAN id is the reserved one; valid ids are 1 to 4094 (0: untagged)");
        return ReplyCode(message, SERVER_REPLY_FAILED);
    }
    // Applied before the kind is looked at, and kept for later commands.
    if (request.vlanId != 0) {
        LCMPVLANConfigure(TRUE, request.vlanId, 0);
    } else {
        LCMPVLANConfigure(FALSE, 0, 0);
    }
    return ConfigCommandForKind(command, request, message);
}

}  // namespace

void ConfiglayerParamsInputBuild(INT32S paramslength, INT8U* message, BOOLEAN withValues,
                                 t_configlayerParam** params) {
    if (message == nullptr || paramslength <= 0) return;
    toravhost::ParamsInputBuild({message, static_cast<std::size_t>(paramslength)}, withValues != FALSE, params);
}

BOOLEAN ConfiglayerResponseToMessage(t_configlayerParam* params, INT32U* length, INT8U* message,
                                     std::size_t capacity) {
    if (length == nullptr || (message == nullptr && params != nullptr)) return FALSE;
    torav::ByteWriter out(message, capacity);
    for (const t_configlayerParam* param = params; param != nullptr; param = param->next) {
        const bool written = out.WriteText(param->name != nullptr ? param->name : "") && out.WriteU8(0) &&
                             out.WriteText(param->value != nullptr ? param->value : "") && out.WriteU8(0) &&
                             out.WriteU8(static_cast<INT8U>(param->type)) &&
                             out.WriteBe32(static_cast<INT32U>(param->nElem));
        if (!written) return FALSE;
    }
    *length += static_cast<INT32U>(out.Position());
    return TRUE;
}

namespace toravhost {

bool ParamsBlockNamed(std::span<const INT8U> block, bool withValues) {
    torav::ByteReader reader(block);
    std::string name, value;
    while (NextBlockText(reader, name)) {
        if (name.empty()) return false;
        if (withValues) NextBlockText(reader, value);
    }
    return true;
}

void ParamsInputBuild(std::span<const INT8U> block, bool withValues, t_configlayerParam** params) {
    if (params == nullptr) return;
    torav::ByteReader reader(block);
    std::string name, value;
    // Appended at the tail: a list walked from its head for every name would make a block of many
    // names hold the server for seconds.
    t_configlayerParam** tail = params;
    while (*tail != nullptr) tail = &(*tail)->next;
    while (NextBlockText(reader, name)) {
        const bool withValue = withValues && NextBlockText(reader, value);
        ConfiglayerParamAdd(tail, name.data(), withValue ? value.data() : nullptr);
        while (*tail != nullptr) tail = &(*tail)->next;
    }
}

INT32S LcmpConfigCommand(INT8U command, const ConfigRequest& request, INT8U* message) {
    ParamsOwner input, output;
    // The block is a view into the message buffer: copied into the input list before the reply
    // overwrites it.
    if (command == SERVER_COMMAND_GET || command == SERVER_COMMAND_SET) {
        ParamsInputBuild(request.block, command == SERVER_COMMAND_SET, &input.list);
    } else if (command == SERVER_COMMAND_FACTORY_RESET) {
        std::string name = kFactoryResetName, value = kFactoryResetValue;
        ConfiglayerParamAdd(&input.list, name.data(), value.data());
    }
    DeviceOwner device;
    DeviceListAdd(&device.list, request.deviceMac, request.interfaceName.c_str(), nullptr, DEVICE_KALDOR_LCMP);
    const CHAR* password = request.password.c_str();

    t_configlayerErrorCode result = CONFIGLAYER_ERROR_BAD_ARGS;
    switch (command) {
        case SERVER_COMMAND_GET_ALL:
            result = ConfiglayerGetAll(device.list, CONFIGLAYER_PUBLIC, password, &output.list, FALSE);
            break;
        case SERVER_COMMAND_GET:
            result = ConfiglayerGet(device.list, CONFIGLAYER_PUBLIC, password, input.list, &output.list, FALSE);
            break;
        case SERVER_COMMAND_SET:
        case SERVER_COMMAND_FACTORY_RESET:
            result = ConfiglayerSet(device.list, CONFIGLAYER_PUBLIC, password, input.list, &output.list);
            break;
        default:
            return ReplyCode(message, SERVER_REPLY_REJECTED);
    }

    NoteLcmpFailure(result, request.interfaceName, output.list);
    if (command == SERVER_COMMAND_FACTORY_RESET) {
        return ReplyCode(message, result == CONFIGLAYER_ERROR_NONE ? SERVER_REPLY_DONE : SERVER_REPLY_FAILED);
    }
    if (result == CONFIGLAYER_ERROR_NONE || result == CONFIGLAYER_ERROR_PARAM) {
        return ParamsReply(output.list, message);
    }
    if (command == SERVER_COMMAND_SET) PrintConfiglayerError(result);
    return ReplyCode(message, SERVER_REPLY_FAILED);
}

}  // namespace toravhost

INT32S GetAllGet(INT32S inputLength, INT8U* message) {
    return ConfigCommand(SERVER_COMMAND_GET_ALL, inputLength, message);
}

INT32S GetGet(INT32S inputLength, INT8U* message) { return ConfigCommand(SERVER_COMMAND_GET, inputLength, message); }

INT32S SetGet(INT32S inputLength, INT8U* message) { return ConfigCommand(SERVER_COMMAND_SET, inputLength, message); }

INT32S FactoryResetGet(INT32S inputLength, INT8U* message) {
    return ConfigCommand(SERVER_COMMAND_FACTORY_RESET, inputLength, message);
}
