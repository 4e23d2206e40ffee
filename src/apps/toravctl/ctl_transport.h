// SPDX-License-Identifier: MIT
// The UDP exchange with toravhost: one request out, the datagrams of its reply collected until the
// reply is complete or the wait runs out. Every wait is bounded by the caller's time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ctl_protocol.h"
#include "unique_fd.h"

namespace toravctl {

struct ExchangeResult {
    enum class Status {
        Reply,        // `payload` holds the reassembled reply, reply code first
        Bare,         // the server did not take the request (only the sequence number came back)
        Refused,      // nothing listens on the port
        NoAnswer,     // not a single datagram of the reply within the time-out
        Incomplete,   // some datagrams of the reply never came
        Interrupted,  // the caller's interrupt flag was raised while waiting
        SocketError,  // sending or receiving failed otherwise; `error` says why
    };
    Status status = Status::NoAnswer;
    Bytes payload;
    std::size_t received = 0;    // datagrams of the reply
    std::size_t expected = 0;
    std::size_t duplicates = 0;
    std::string error;
};

class Transport {
public:
    // A UDP socket connected to 127.0.0.1:port, so that an ICMP "port unreachable" surfaces as
    // Refused at once instead of a silent time-out. Throws std::system_error.
    explicit Transport(std::uint16_t port);

    std::uint16_t Port() const { return port_; }
    // Sequence numbers start at a random value and count up, so a late reply to an earlier
    // request of this process is never taken for the current one.
    std::uint8_t NextSeq() { return seq_++; }

    // Sends `request` (its byte 0 is the sequence number) and waits at most `timeout` for the whole
    // reply. `interrupt`, when given, is checked whenever a signal cuts the wait short.
    ExchangeResult Exchange(const Bytes& request, std::chrono::milliseconds timeout,
                            const std::atomic<bool>* interrupt = nullptr);

private:
    void DropPending();

    std::uint16_t port_;
    std::uint8_t seq_;
    torav::UniqueFd socket_;
};

}  // namespace toravctl
