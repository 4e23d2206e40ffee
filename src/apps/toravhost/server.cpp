// SPDX-License-Identifier: MIT
#include "server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "byte_io.h"
#include "caller_identity.h"
#include "config_commands.h"
#include "fwserver_commands.h"
#include "discover_command.h"
#include "discover_lcmp_command.h"
#include "failure_reason.h"
#include "request.h"
#include "socket_activation.h"
#include "unique_fd.h"

std::atomic<BOOLEAN> watchdogRxMsg{TRUE};
std::atomic<INT32U> watchdogCnt{0};

namespace {

// The one message buffer: each request is received into it and its reply built in it.
std::array<INT8U, kMessageBufferSize> messageBuffer;

constexpr std::array<t_commandHandler, 256> MakeCommandTable() {
    std::array<t_commandHandler, 256> table{};
    table[SERVER_COMMAND_GET_ALL] = GetAllGet;
    table[SERVER_COMMAND_GET] = GetGet;
    table[SERVER_COMMAND_SET] = SetGet;
    table[SERVER_COMMAND_FACTORY_RESET] = FactoryResetGet;
    table[SERVER_COMMAND_START_L2FWSERVER] = StartL2FwServerGet;
    table[SERVER_COMMAND_STOP_L2FWSERVER] = StopL2FwServerGet;
    table[SERVER_COMMAND_GET_STATUS_L2FWSERVER] = GetStatusL2FwServerGet;
    table[SERVER_COMMAND_DISCOVER] = DiscoverGet;
    table[SERVER_COMMAND_GET_VERSION] = GetToravVersionGet;
    table[SERVER_COMMAND_DISCOVER_LCMP] = DiscoverLcmpGet;
    table[SERVER_COMMAND_GET_REASON] = ReasonGet;
    table[SERVER_COMMAND_GET_STATUS_DETAIL] = GetStatusDetailL2FwServerGet;
    return table;
}

constexpr std::array<t_commandHandler, 256> kCommandTable = MakeCommandTable();

// The watchdog runs for the life of the process once the server is up; it is stopped and joined only
// when the start-up fails, so that a caller that handles the failure is not ended later by it.
class Watchdog {
public:
    void Start() {
        {
            std::scoped_lock lock(mutex_);
            stopping_ = false;
        }
        thread_ = std::thread(WatchdogThreadFunction, nullptr);
    }
    void StopAndJoin() {
        {
            std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Waits one period; false when asked to stop meanwhile.
    bool Tick() {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, std::chrono::milliseconds(periodMs_.load()), [this] { return stopping_; });
    }
    void PeriodSet(INT32U ms) { periodMs_.store(ms); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<INT32U> periodMs_{kWatchdogPeriodMs};
    std::thread thread_;
};

Watchdog watchdog;

// Every server message goes to standard output and is flushed at once, so a supervising
// application sees it even when the process ends right after.
__attribute__((format(printf, 1, 2))) void ServerPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace

INT32S GetToravVersionGet(INT32S /*inputLength*/, INT8U* message) {
    toravhost::ReplyWriter reply(message, SERVER_REPLY_VERSION);
    reply.U8(kToravVersion[0]).U8(kToravVersion[1]).U8(kToravVersion[2]);
    return reply.Length();
}

INT32S ServerDispatch(INT32S inputLength, INT8U* message) {
    constexpr INT32S kSequenceOnly = 1;
    // Bytes 3 and 4 lie inside the zeroed buffer whatever was received.
    torav::ByteReader header(message, kMessageBufferSize);
    INT8U mustBeZero = 0, command = 0;
    header.Skip(3);
    header.ReadU8(mustBeZero);
    header.ReadU8(command);
    if (mustBeZero != 0) {
        ServerPrint("Invalid message (%d) received\n", mustBeZero);
        return kSequenceOnly;
    }
    const t_commandHandler handler = kCommandTable[command];
    if (handler == nullptr) return kSequenceOnly;
    const INT32S length = handler(inputLength, message);
    // Handlers build their replies through the bounded writer; a length beyond the buffer would be a
    // handler fault, answered as a failure rather than sent from outside the buffer.
    if (length > static_cast<INT32S>(kMessageBufferSize)) return toravhost::ReplyCode(message, SERVER_REPLY_FAILED);
    return length;
}

BOOLEAN UdpMsgSend(INT32S socket_desc, INT8U* message, INT32S msglength, struct sockaddr_in* client,
                   INT32U client_length, INT32S seq_num, INT32S seg_total, INT32S seg_num) {
    message[0] = static_cast<INT8U>(seq_num);
    message[1] = static_cast<INT8U>(seg_total);
    message[2] = static_cast<INT8U>(seg_num);
    const ssize_t sent = ::sendto(socket_desc, message, static_cast<std::size_t>(msglength), 0,
                                  reinterpret_cast<struct sockaddr*>(client), client_length);
    if (sent != msglength) {
        ServerPrint("Send failed\n");
        return TRUE;
    }
    return FALSE;
}

void ServerReplySend(INT32S socket_desc, INT8U* message, INT32S length, struct sockaddr_in* client,
                     INT32U client_length, INT8U seq_num) {
    if (length <= 0) return;
    if (length <= kDatagramSize) {
        UdpMsgSend(socket_desc, message, length, client, client_length, seq_num, 1, 0);
        return;
    }
    // Datagram k is the kDatagramSize bytes from k * kSegmentPayload on: its header overwrites the
    // last 3 payload bytes of datagram k-1, which has already been sent.
    const INT32S payload = length - 3;
    const INT32S total = (payload + kSegmentPayload - 1) / kSegmentPayload;
    for (INT32S k = 0; k < total; ++k) {
        const INT32S offset = k * kSegmentPayload;
        const INT32S size = std::min(kDatagramSize, length - offset);
        UdpMsgSend(socket_desc, message + offset, size, client, client_length, seq_num, total, k);
    }
}

void ServerRxFunction(INT32S socket_desc) {
    messageBuffer.fill(0);
    struct sockaddr_in client {};
    socklen_t client_length = sizeof(client);
    const ssize_t received = ::recvfrom(socket_desc, messageBuffer.data(), messageBuffer.size(), 0,
                                        reinterpret_cast<struct sockaddr*>(&client), &client_length);
    if (received <= 0) return;
    if (kServerTraceRequests) {
        ServerPrint("Received: %d bytes - SeqNum %d\n", static_cast<int>(received), messageBuffer[0]);
        if (messageBuffer[3] == 0) ServerPrint("Command %d received\n", messageBuffer[4]);
    }

    const INT8U seq = messageBuffer[0];
    const toravhost::RequestSenderScope sender(client);
    toravhost::FailureScope failure(client, seq, messageBuffer[3] == 0 ? messageBuffer[4] : 0xFF);
    const INT32S length = ServerDispatch(static_cast<INT32S>(received), messageBuffer.data());
    failure.Finish(messageBuffer.data(), length);
    ServerReplySend(socket_desc, messageBuffer.data(), length, &client, client_length, seq);
}

void ThreadSleep(INT32U ms) {
    struct timespec delay {};
    delay.tv_sec = static_cast<time_t>(ms / 1000);
    delay.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

void WatchdogPeriodSet(INT32U ms) { watchdog.PeriodSet(ms); }

void* WatchdogThreadFunction(void* /*arg*/) {
    while (watchdog.Tick()) {
        // A firmware transfer runs on its own thread, possibly with nobody polling it: ending the
        // process would leave the device half-flashed, so the idle count starts when it ends.
        const bool firmwareRunning = toravhost::FirmwareOperationRunning();
        if (watchdogRxMsg.exchange(FALSE) == TRUE || firmwareRunning) {
            watchdogCnt.store(0);
            continue;
        }
        const INT32U idle = watchdogCnt.fetch_add(1) + 1;
        if (idle > kWatchdogLimit) {
            ServerPrint("Watchdog: %u seconds without requests!\n", idle);
            // The main thread may be inside a command; end the process without running static
            // destructors under its feet.
            std::_Exit(0);
        }
    }
    return nullptr;
}

INT32S StartServer(INT32S serverPort) {
    try {
        watchdog.Start();
    } catch (const std::system_error&) {
        ServerPrint("Error: pthread_create failed\n");
        return -1;
    }

    torav::UniqueFd sock = InheritedServerSocket(serverPort);
    const bool inherited = sock.Valid();
    if (!inherited) sock.Reset(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock) {
        ServerPrint("Error: could not create socket\n");
        watchdog.StopAndJoin();
        return -2;
    }
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(serverPort));
    if (!inherited && ::bind(sock.Get(), reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) < 0) {
        ServerPrint("Error: bind failed (port %d is already in use)\n", serverPort);
        sock.Reset();
        watchdog.StopAndJoin();
        return -3;
    }
    ServerPrint("Server running in port %d\n", serverPort);
    if (!toravhost::RawSocketPrivilege()) {
        ServerPrint("Warning: no raw-socket privilege (CAP_NET_RAW): only the version command can succeed\n");
    }

    for (;;) {
        watchdogRxMsg.store(TRUE);
        ServerRxFunction(sock.Get());
    }
}
