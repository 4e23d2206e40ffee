// SPDX-License-Identifier: MIT
// The UDP command server: one loopback socket, one request at a time, replies cut into datagrams.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>

#include "torav_types.h"

inline constexpr INT32S kServerDefaultPort = 55567;
// The libpcap build's buffer, and so its longest reply, is smaller.
#if TORAV_PCAP
inline constexpr std::size_t kMessageBufferSize = 100000;
inline constexpr INT8U kToravVersion[3] = {2, 0, 29};
inline constexpr const char* kProgramName = "toravhost-pcap";
// The libpcap build reports every datagram and every command it receives.
inline constexpr bool kServerTraceRequests = true;
#else
inline constexpr std::size_t kMessageBufferSize = 300000;
inline constexpr INT8U kToravVersion[3] = {2, 0, 39};
inline constexpr const char* kProgramName = "toravhost";
inline constexpr bool kServerTraceRequests = false;
#endif
inline constexpr INT32S kDatagramSize = 1400;
inline constexpr INT32S kSegmentPayload = 1397;  // a datagram's bytes after its 3-byte header
inline constexpr INT32U kWatchdogPeriodMs = 1000;
inline constexpr INT32U kWatchdogLimit = 60;  // the process ends when the idle count exceeds it

// Command codes, byte 4 of a request.
enum t_serverCommand : INT8U {
    SERVER_COMMAND_DISCOVER = 0,
    SERVER_COMMAND_GET_ALL = 2,
    SERVER_COMMAND_GET = 3,
    SERVER_COMMAND_SET = 4,
    SERVER_COMMAND_FACTORY_RESET = 5,
    SERVER_COMMAND_START_L2FWSERVER = 6,
    SERVER_COMMAND_STOP_L2FWSERVER = 7,
    SERVER_COMMAND_GET_STATUS_L2FWSERVER = 8,
    SERVER_COMMAND_GET_VERSION = 9,
    // Extensions: codes that servers before them answer as unknown commands.
    SERVER_COMMAND_DISCOVER_LCMP = 10,
    SERVER_COMMAND_GET_REASON = 11,
    SERVER_COMMAND_GET_STATUS_DETAIL = 12,
};

// Reply codes, byte 3 of a reply.
enum t_serverReply : INT8U {
    SERVER_REPLY_DONE = 1,
    SERVER_REPLY_REJECTED = 3,
    SERVER_REPLY_FAILED = 4,
    SERVER_REPLY_DEVICE_LIST = 5,
    SERVER_REPLY_SCP_DATA = 6,
    SERVER_REPLY_PARAMS = 7,
    SERVER_REPLY_L2FWSERVER_STATUS = 8,
    SERVER_REPLY_VERSION = 9,
    // Extensions
    SERVER_REPLY_REASON = 10,
    SERVER_REPLY_L2FWSERVER_DETAIL = 11,
};

// A command handler parses its request from `message` (the whole message buffer, `inputLength`
// bytes received), writes its reply from byte 3 on and returns the reply length counted from byte 0;
// 0 or less sends nothing.
typedef INT32S (*t_commandHandler)(INT32S inputLength, INT8U* message);

// Shared with the watchdog thread: set before every receive, cleared by the watchdog each tick.
extern std::atomic<BOOLEAN> watchdogRxMsg;
// Seconds without requests, counted by the watchdog thread alone.
extern std::atomic<INT32U> watchdogCnt;

// Starts the watchdog, binds 127.0.0.1:serverPort and serves for ever. Returns only on a start-up
// failure: -1 watchdog thread, -2 socket, -3 bind.
INT32S StartServer(INT32S serverPort);

// Receives one datagram into the message buffer, runs its command and sends the reply.
void ServerRxFunction(INT32S socket_desc);

// Runs the command of a request already in `message` and returns its reply length (at most
// kMessageBufferSize); 1 for an invalid or unknown request, whose reply is its sequence number.
INT32S ServerDispatch(INT32S inputLength, INT8U* message);

// Sends the first `length` bytes of `message` as one reply, cut into datagrams of at most
// kDatagramSize bytes in place when longer; each datagram's first 3 bytes are overwritten with the
// sequence number, the datagram count and the datagram's index.
void ServerReplySend(INT32S socket_desc, INT8U* message, INT32S length, struct sockaddr_in* client,
                     INT32U client_length, INT8U seq_num);

// Writes seq_num, seg_total and seg_num into bytes 0..2 of `message` and sends `msglength` bytes;
// FALSE when the whole datagram went out, TRUE (after "Send failed") otherwise.
BOOLEAN UdpMsgSend(INT32S socket_desc, INT8U* message, INT32S msglength, struct sockaddr_in* client,
                   INT32U client_length, INT32S seq_num, INT32S seg_total, INT32S seg_num);

// Ticks every watchdog period until the process ends (or a failed start-up stops it).
void* WatchdogThreadFunction(void* arg);
// The watchdog period, kWatchdogPeriodMs unless a test shortens it.
void WatchdogPeriodSet(INT32U ms);
void ThreadSleep(INT32U ms);

// Version command: reply 9 followed by the version (2, 0, 39; 2, 0, 29 in the libpcap build).
INT32S GetToravVersionGet(INT32S inputLength, INT8U* message);
