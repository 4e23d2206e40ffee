// SPDX-License-Identifier: MIT
// LCMP link: frames of ethertype 0x22E3 on one raw packet socket, segmentation of long messages,
// the receive thread that reassembles them, the callbacks that whole messages are handed to, and
// the VLAN tag put on every frame sent.
#pragma once

#include "torav_clock.h"
#include "torav_types.h"

// Error codes of the LCMP link and of LCMP messaging.
typedef enum e_lcmpErrorCode {
    LCMP_ERROR_NONE = 0,
    LCMP_ERROR_SOCKET_NOT_OPENED = -1,
    LCMP_ERROR_ETH_IF = -2,
    LCMP_ERROR_SENDTO = -3,
    LCMP_ERROR_TIMEOUT = -4,
    LCMP_ERROR_DROP_PACKET = -5,
    LCMP_ERROR_RECV = -6,
    LCMP_ERROR_BIND = -7,
    LCMP_ERROR_ROOM_BOOT = -8,
    LCMP_ERROR_DISCOVER = -9,
    LCMP_ERROR_NULL_MAC = -10,
    LCMP_ERROR_PTHREAD_CREATE = -11,
    LCMP_ERROR_PTHREAD_JOIN = -12,
    LCMP_ERROR_BAD_ARGS = -13,
    LCMP_ERROR_MALLOC = -14,
    LCMP_ERROR_MAX_IF = -15,
    LCMP_ERROR_ADDITIONAL_RESULT = -16,
    LCMP_ERROR_TOO_MANY_DEVICES = -17,
    LCMP_ERROR_PARAMETER_TYPE = -18,
    LCMP_ERROR_SEND_PACKET = -19,
    LCMP_ERROR_UNICAST_READ_TIMEOUT = -20,
    LCMP_ERROR_CALLBACK = -21,
    LCMP_ERROR_WRAPPER = -22,
    LCMP_ERROR_ALREADY_INITIALIZED = -23,
    LCMP_ERROR_BAD_TRANSID = -24,
    LCMP_ERROR_BAD_FORMAT = -25,
    LCMP_ERROR_MORE_DATA_EXPECTED = -26,
} t_lcmpErrorCode;

// Message opcodes: 12 bits in the management message header; any 12-bit value can arrive.
typedef enum e_lcmpOpcodeType : INT16U {
    LCMP_READ_REQ = 352,
    LCMP_READ_CNF = 353,
    LCMP_WRITE_REQ = 354,
    LCMP_WRITE_CNF = 355,
    LCMP_CTRL_REQ = 356,
    LCMP_CTRL_CNF = 357,
    LCMP_NOTIFY_IND = 358,
    LCMP_NOTIFY_RSP = 359,
    LCMP_IND = 360,
    LCMP_RSP = 361,
    NUM_OPCODES = 362,  // one past the last opcode
} t_lcmpOpcodeType;

inline constexpr INT16U LCMP_ETHERTYPE = 0x22E3;
inline constexpr INT16U LCMP_MMH_LENGTH = 8;
inline constexpr INT16U LCMP_MAX_SEGMENT_LENGTH = 1496;  // MMPL bytes per frame
inline constexpr INT16U LCMP_MAX_SEGMENTS = 16;
inline constexpr INT16U LCMP_MAX_FRAME_LENGTH = 1522;    // a full segment in a tagged frame

// Runs on the receive thread with the callback registry locked, once for every whole message whose
// opcode (and source, when the callback was installed with one) matches. `data` holds the message
// payload and is valid only during the call. A callback must not install or uninstall callbacks.
typedef void (*t_lcmpCallbackFunction)(INT8U* srcMAC, t_lcmpOpcodeType opcode, INT8U* data,
                                       INT16U length, void* callbackData);

// One installed callback; the handle returned by LCMPCallBackInstall.
typedef struct s_lcmpCallback {
    t_lcmpCallbackFunction callback;
    const void* callbackData;  // given back to the callback, owned by the installer
    BOOLEAN compareSrcMAC;     // only messages from srcMAC match
    INT8U srcMAC[6];
    t_lcmpOpcodeType opcode;   // only messages with this opcode match
    struct s_lcmpCallback* nextCallback;
} t_lcmpCallback;

// Sends one message of MMPLlength payload bytes to dstMAC, in as many frames as it takes, and
// writes the sequence number it used to *numSeq. The link must be open (LCMPSocketInit).
t_lcmpErrorCode LCMPPacketSend(const INT8U* dstMAC, t_lcmpOpcodeType opcode, INT16U MMPLlength,
                               const INT8U* MMPL, INT16U* numSeq);

// Opens the link on `interfaceName` (frames are sent there; LCMP frames of every interface are
// received) and starts the receive thread.
t_lcmpErrorCode LCMPSocketInit(const CHAR* interfaceName);

// Stops the receive thread; afterwards no callback is installed and the link is closed.
void LCMPSocketEnd(void);

// The 6-byte hardware address of the interface in use.
t_lcmpErrorCode LCMPMyMACGet(INT8U* MyMAC);

// Installs `callback` for messages of `opcodeFilter` (from `srcMAC` only, unless null), newest
// first. Returns the handle for LCMPCallBackUninstall, or null when out of memory.
t_lcmpCallback* LCMPCallBackInstall(t_lcmpCallbackFunction callback, const INT8U* srcMAC,
                                    t_lcmpOpcodeType opcodeFilter, const void* callbackData);

// Removes and frees an installed callback; waits for a running dispatch to finish first.
t_lcmpErrorCode LCMPCallBackUninstall(t_lcmpCallback* callback);

// Tags every frame sent from now on with VLAN `vid` (0-4094) and priority `pcp` (0-7), or stops
// tagging when `enable` is FALSE.
t_lcmpErrorCode LCMPVLANConfigure(BOOLEAN enable, INT16U vid, INT8U pcp);
