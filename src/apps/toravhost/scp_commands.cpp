// SPDX-License-Identifier: MIT
#include "scp_commands.h"

#include <algorithm>
#include <string>
#include <vector>

#include "failure_reason.h"
#include "request.h"
#include "scp_client_legacy.h"
#include "server.h"

namespace {

// What the factory reset hands to the client; the client sends its own fixed payload instead.
constexpr INT8U kFactoryResetBlock[] = "FACTORYRESET.GENERAL.FORCE_RESET\0 1";
// The array length counts the embedded null and the terminating null the literal adds, so any edit
// to the text that changes its length fails to compile.
static_assert(sizeof(kFactoryResetBlock) == 36);

}  // namespace

namespace {

// Turns an ScpClient error code into one recorded failure reason and message. Codes not named
// below are reported as no answer.
void NoteScpFailure(t_scpErrorCode result, const std::string& interfaceName) {
    using toravhost::Reason;
    switch (result) {
        case SCP_ERROR_ETH_IF:
        case SCP_ERROR_ETH_IF_MAC:
            toravhost::FailureNote(Reason::InterfaceUnknown, "interface " + interfaceName + " cannot be used");
            return;
        case SCP_ERROR_ETH_IF_INACTIVE:
            toravhost::FailureNote(Reason::InterfaceDown, "interface " + interfaceName + " is down");
            return;
        case SCP_ERROR_SOCKET_NOT_OPENED:
        case SCP_ERROR_BIND:
            toravhost::FailureNote(Reason::NoPrivilege, "no packet socket could be opened (CAP_NET_RAW?)");
            return;
        case SCP_ERROR_CRC:
        case SCP_ERROR_FORMAT:
        case SCP_ERROR_RX_FORMAT:
            toravhost::FailureNote(Reason::PasswordRefused,
                                   "the device's answer did not decipher to a valid reply: the password is wrong");
            return;
        case SCP_ERROR_SENDTO:
            toravhost::FailureNote(Reason::MtuTooSmall, "a frame could not be sent" + toravhost::MtuHint(interfaceName));
            return;
        case SCP_ERROR_GET_TOO_BIG:
            toravhost::FailureNote(Reason::ReplyTooLarge, "the device's answer does not fit in one reply");
            return;
        default:
            toravhost::FailureNote(Reason::NoAnswer, "no answer from the device: it is absent, behind another "
                                                     "interface or VLAN, or not an SCP device");
            return;
    }
}

}  // namespace

INT32S ScpConfigCommand(INT8U command, const toravhost::ConfigRequest& request, INT8U* message) {
    t_scpOp op = SCP_OP_GET;
    std::span<const INT8U> data;
    switch (command) {
        case SERVER_COMMAND_GET_ALL: break;
        // Get all sends no block, so the empty span reaches ScpClient as a null pointer with size
        // 0.
        case SERVER_COMMAND_GET: data = request.block; break;
        case SERVER_COMMAND_SET:
            op = SCP_OP_SET;
            data = request.block;
            break;
        case SERVER_COMMAND_FACTORY_RESET:
            op = SCP_OP_FACTORY_RESET;
            data = kFactoryResetBlock;
            break;
        default:
            return toravhost::ReplyCode(message, SERVER_REPLY_REJECTED);
    }
    // ScpClient takes the interface name as a null-terminated character array, so the name is
    // copied and a terminator is appended.
    std::vector<CHAR> interfaceName(request.interfaceName.begin(), request.interfaceName.end());
    interfaceName.push_back('\0');
    // ScpClient fills info and sets infoSize to the length of the device's information block.
    std::vector<INT8U> info(SCP_INFO_BUFFER_SIZE);
    INT32U infoSize = 0;
    const t_scpErrorCode result =
        ScpClient(interfaceName.data(), request.deviceMac, op,
                  reinterpret_cast<const INT8U*>(request.password.c_str()), data.empty() ? nullptr : data.data(),
                  static_cast<INT32U>(data.size()), info.data(), &infoSize);

    // The block has been used: from here on the message buffer holds the reply.
    std::fill(message, message + kMessageBufferSize, INT8U{0});
    // Only these two codes go on to build a data reply. Every other code records its reason before
    // the failed reply is written.
    if (result != SCP_ERROR_NONE && result != SCP_ERROR_PARAM_OP_FAILED) {
        NoteScpFailure(result, request.interfaceName);
        return toravhost::ReplyCode(message, SERVER_REPLY_FAILED);
    }
    // A factory reset answers with the done code alone, without an information block.
    if (command == SERVER_COMMAND_FACTORY_RESET) return toravhost::ReplyCode(message, SERVER_REPLY_DONE);
    toravhost::ReplyWriter reply(message, SERVER_REPLY_SCP_DATA);
    // The length field carries infoSize as reported, while the copied bytes are capped at the
    // buffer size. For infoSize 120, the reply holds the 4-byte big-endian value 120 followed by
    // 120 bytes.
    reply.Be32(infoSize).Bytes({info.data(), std::min<std::size_t>(infoSize, info.size())});
    return reply.Length();
}
