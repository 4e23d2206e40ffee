// SPDX-License-Identifier: MIT
// Image files of the firmware server taken as open descriptors: for a caller that has already
// decided on whose behalf a file is read, so that the file checked is the very file that is sent.
#pragma once

#include <cstdint>
#include <string>

#include "l2fwserver.h"
#include "unique_fd.h"

namespace torav::fwserver {

// The largest file a transfer can carry: its byte counters (and the status reply) are 32 bits.
inline constexpr std::uint64_t kMaxImageBytes = 0xFFFFFFFFu;

// Opens for reading the object that `pathFd` (an O_PATH descriptor) names, only if it is a regular
// file: a FIFO, device node or directory is never opened for I/O, so opening has no side effect.
// The result is the same inode, whatever happened to its path meanwhile.
t_l2fwserverErrorCode ImageFileReopen(int pathFd, UniqueFd& readable);

// Whether an open file can be sent: a regular file of 1 to kMaxImageBytes bytes.
// L2FWSERVER_ERROR_OPENING_FILE otherwise.
t_l2fwserverErrorCode ImageFileSendable(int fd);

// Walks the chunk records of the boot image open as `fd` the way the Ethernet boot reads them
// (magic word at 68, chunk words from 80, a zero word and the 4-byte entry point at the end), without
// sending anything: true when every record lies within the file; otherwise `why` says what and where.
// `dataBytes`, when given, receives the chunks' data bytes: what the firmware phase sends.
bool BootImageCheck(int fd, std::string& why, std::uint64_t* dataBytes = nullptr);

// The start functions with the files already open for reading (descriptors owned from here on);
// each is checked with ImageFileSendable again before the operation begins.
t_l2fwserverErrorCode UpgradeStartOpened(UniqueFd image, const CHAR* if_name, INT32S timeout_announcement,
                                         const INT8U* mac);
t_l2fwserverErrorCode EthBootStartOpened(UniqueFd loader, UniqueFd image, const CHAR* if_name,
                                         INT32S timeout_announcement);

}  // namespace torav::fwserver
