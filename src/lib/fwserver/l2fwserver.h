// SPDX-License-Identifier: MIT
// Layer-2 firmware server: uploads a firmware image to a running device (upgrade), or a loader and
// then a chunked boot image to a device waiting in ROM boot (Ethernet boot), over raw Ethernet.
//
// One operation runs at a time, on a thread of its own; the caller polls its state and counters.
#pragma once

#include "torav_types.h"

typedef enum e_l2fwserverErrorCode {
    L2FWSERVER_ERROR_NONE = 0,
    L2FWSERVER_ERROR_SOCKET = -1,
    L2FWSERVER_ERROR_ETH_IF = -2,
    L2FWSERVER_ERROR_ETH_IF_MAC = -3,
    L2FWSERVER_ERROR_ETH_IF_INACTIVE = -4,
    L2FWSERVER_ERROR_SENDTO = -5,
    L2FWSERVER_ERROR_TIMEOUT = -6,
    L2FWSERVER_ERROR_DROP_PACKET = -7,
    L2FWSERVER_ERROR_RECVFROM = -8,
    L2FWSERVER_ERROR_BIND = -9,
    L2FWSERVER_ERROR_ROOM_BOOT = -10,
    L2FWSERVER_ERROR_DISCOVER = -11,
    L2FWSERVER_ERROR_NULL_MAC = -12,
    L2FWSERVER_ERROR_BAD_ARGS = -13,
    L2FWSERVER_ERROR_MALLOC = -14,
    L2FWSERVER_ERROR_OPENING_FILE = -15,
    L2FWSERVER_ERROR_INVALID_STATE = -16,
    L2FWSERVER_ERROR_THREAD = -17,
    L2FWSERVER_ERROR_READING_FILE = -18,
    L2FWSERVER_ERROR_MAGIC_WORD = -19,
    L2FWSERVER_ERROR_ROM_VERSION = -20,
    L2FWSERVER_ERROR_TEST_ABORT = -21,
    L2FWSERVER_ERROR_CANCELLED = -22,
} t_l2fwserverErrorCode;

typedef enum e_l2fwserverState {
    L2FWSERVER_STATE_IDLE = 0,
    L2FWSERVER_STATE_WAITING = 1,
    L2FWSERVER_STATE_UPLOADING = 2,
    L2FWSERVER_STATE_UPLOADING_ETHBOOT_LOADER = 3,
    L2FWSERVER_STATE_UPLOADING_ETHBOOT_FW = 4,
    L2FWSERVER_STATE_SUCCESSFUL = 5,
    L2FWSERVER_STATE_ERROR = 6,
} t_l2fwserverState;

typedef enum e_l2fwserverTestMode {
    L2FWSERVER_TEST_MODE_DISABLED = 0,
    L2FWSERVER_TEST_MODE_ABORT_FILE = 1,
    L2FWSERVER_TEST_MODE_ABORT_ETHLOADER = 2,
} t_l2fwserverTestMode;

// Starts an upgrade of the device whose file request announcement arrives on `if_name` within
// `timeout_announcement` seconds; `mac` names the only device accepted, or null for any. Returns 0
// once the operation thread runs, L2FWSERVER_ERROR_INVALID_STATE while another operation runs,
// L2FWSERVER_ERROR_BAD_ARGS without a file or interface name, L2FWSERVER_ERROR_THREAD.
t_l2fwserverErrorCode L2FwServerUpgradeStart(const CHAR* file, const CHAR* if_name, INT32S timeout_announcement,
                                             const INT8U* mac);
// Starts an Ethernet boot of the first device in ROM boot that announces itself on `if_name`.
t_l2fwserverErrorCode L2FwServerEthBootStart(const CHAR* eth_loader_file, const CHAR* fw_file, const CHAR* if_name,
                                             INT32S timeout_announcement);
// Joins the thread of the last operation (blocking while it runs); harmless when already joined.
t_l2fwserverErrorCode L2FwServerWait(void);
// Asks the running transfer to end with L2FWSERVER_ERROR_CANCELLED before its next data frame.
t_l2fwserverErrorCode L2FwServerStop(void);

t_l2fwserverState L2FwServerStateGet(void);
INT32U L2FwServerUploadedBytesGet(void);
INT32U L2FwServerTotalBytesGet(void);
INT32U L2FwServerRetransmissionsGet(void);
t_l2fwserverErrorCode L2FwServerErrorGet(void);
// Milliseconds the last operation took from its start to its end (or until now while it runs).
INT32U L2FwServerOperationElapsedTimeGet(void);

void L2FwServerUpgradeFlashEraseTimeoutSet(INT32S t);     // seconds
void L2FwServerUpgradeOsupTimeoutSet(INT32S t);           // seconds
void L2FwServerUpgradeRetransmissionTimeoutSet(INT32S t); // milliseconds
// Accept only frames whose bytes 40..45 equal these 6 bytes (null: accept all). The bytes are copied.
void L2FwServerEthBootChipIdSet(const INT8U* chip_id);
void L2FwServerEthBootRomMACSet(const INT8U* mac);
void L2FwServerEthBootRandomMACSet(void);
t_l2fwserverErrorCode L2FwServerTestModeSet(t_l2fwserverTestMode n);
t_l2fwserverErrorCode L2FwServerVLANConfigure(BOOLEAN enable, INT16U vid, INT8U pcp);

// The whole operations, run by the operation thread; callable directly for a synchronous run.
t_l2fwserverErrorCode L2FwServerUpgradeProcess(const CHAR* file, const CHAR* if_name, INT32S timeout_announcement,
                                               const INT8U* device_mac);
t_l2fwserverErrorCode L2FwServerEthBootProcess(const CHAR* eth_loader_file, const CHAR* fw_file, const CHAR* if_name,
                                               INT32S timeout_announcement);
