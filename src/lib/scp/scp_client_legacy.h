// SPDX-License-Identifier: MIT
// SCP client: reads, writes and factory-resets devices that speak SCP, the older layer-2
// configuration protocol (IEEE 802.3 frames with an LLC/SNAP header), over a packet socket on a
// named interface.
//
// Not reentrant: the settings and the time-out code are process-wide, and the server calls the
// client from its one command thread.
#pragma once

#include "scp_types.h"

// Step at which the last attempt failed; ScpClientErrorTimeoutCodeGet returns it.
typedef enum e_scpErrorTimeoutCode : INT32S {
    SCP_ERROR_TIMEOUT_NONE = 0,
    SCP_ERROR_TIMEOUT_GET_1 = 1,   // get: the first reply frame did not arrive or failed its CRC
    SCP_ERROR_TIMEOUT_GET_2 = 2,   // get: no attempt allowed (retransmission limit 0)
    SCP_ERROR_TIMEOUT_GET_3 = 3,   // get: a further reply frame did not arrive
    SCP_ERROR_TIMEOUT_SET_1 = 4,   // set, private set, factory reset: the writing exchange failed
    SCP_ERROR_TIMEOUT_SET_2 = 5,
    SCP_ERROR_TIMEOUT_SET_3 = 6,   // set: the type query could not be sent
    SCP_ERROR_TIMEOUT_SET_4 = 7,   // set: the type-query reply did not arrive or failed its CRC
    SCP_ERROR_TIMEOUT_SET_5 = 8,
    SCP_ERROR_TIMEOUT_SET_6 = 9,   // set: the type-query attempts were used up
    SCP_ERROR_TIMEOUT_SET_7 = 10,  // set: a further frame of the type-query reply did not arrive
} t_scpErrorTimeoutCode;

// Capacity of the reply buffer that ScpClient fills, and the limit of the items a reply may carry.
inline constexpr INT32U SCP_INFO_BUFFER_SIZE = 80000;

// Runs `op` on the device `device_mac` behind interface `if_name`, keyed from `password`
// (NUL-terminated; null reads as empty): first with SHA-256 key material, and when that fails, once
// more with the legacy key material.
//
// `data`: for get and private get, NUL-terminated names back to back (`data_length` 0: read all);
// for set and private set, name and value texts alternating, each NUL-terminated; unused by a
// factory reset. `scp_info_buffer` must hold SCP_INFO_BUFFER_SIZE bytes; it receives one
// NUL-terminated text per reply item (name, value text or error text) and `*scp_info_buffer_size`
// their total length. A reply whose text would not fit is refused with SCP_ERROR_GET_TOO_BIG.
//
// SCP_ERROR_PARAM_OP_FAILED: the device refused at least one parameter; the text is complete.
t_scpErrorCode ScpClient(CHAR* if_name, const INT8U* device_mac, t_scpOp op, const INT8U* password,
                         const INT8U* data, INT32U data_length, INT8U* scp_info_buffer,
                         INT32U* scp_info_buffer_size);

// Wait for each reply frame, in seconds (default 3); a further frame of a get reply gets five
// times as long (default 16). 0 makes every wait end at once.
void ScpClientTimeoutSet(INT32U timeout);
// Number of sends of a request, the first included (default 3).
void ScpClientMaxRetransmissionsSet(INT32U value);
// Where the last attempt failed.
t_scpErrorTimeoutCode ScpClientErrorTimeoutCodeGet(void);
