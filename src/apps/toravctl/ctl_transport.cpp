// SPDX-License-Identifier: MIT
#include "ctl_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace toravctl {

namespace {

// Room for a whole reply of 215 datagrams queued at once, kernel overhead included. Forcing it
// needs CAP_NET_ADMIN; otherwise the system's maximum applies and a reply that overflows it comes
// back incomplete, which the caller may ask for again.
constexpr int kReceiveBuffer = 2 * 1024 * 1024;

// One draw from std::random_device, cut to its low 8 bits by the cast; it seeds seq_ once per
// Transport, so separate runs are unlikely to start at the same sequence number.
std::uint8_t RandomSeq() {
    std::random_device device;
    return static_cast<std::uint8_t>(device());
}

}  // namespace

// Members start in declaration order (port_, seq_, socket_), so the socket exists before the body
// sets its buffer size and its peer.
Transport::Transport(std::uint16_t port)
    : port_(port), seq_(RandomSeq()), socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!socket_) throw std::system_error(errno, std::generic_category(), "cannot create a UDP socket");
    const int size = kReceiveBuffer;
    // SO_RCVBUFFORCE fails without privilege; the SO_RCVBUF fallback's result is not checked, so
    // construction goes on with whatever size the kernel grants.
    if (::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0) {
        ::setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    if (::connect(socket_.Get(), reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot address 127.0.0.1");
    }
}

// Each recv takes one queued datagram whole, because MSG_TRUNC discards what does not fit the
// one-byte sink. MSG_DONTWAIT ends the loop with EAGAIN once the queue is empty; ECONNREFUSED is a
// pending ICMP error that the call consumes, so draining goes on past it. The 4096 rounds bound
// the loop if datagrams keep arriving.
void Transport::DropPending() {
    std::array<std::uint8_t, 1> sink{};
    for (int rounds = 0; rounds < 4096; ++rounds) {
        if (::recv(socket_.Get(), sink.data(), sink.size(), MSG_DONTWAIT | MSG_TRUNC) < 0 && errno != ECONNREFUSED) {
            break;
        }
    }
}

ExchangeResult Transport::Exchange(const Bytes& request, std::chrono::milliseconds timeout,
                                   const std::atomic<bool>* interrupt) {
    using Clock = std::chrono::steady_clock;
    ExchangeResult result;
    // Byte 0 is needed as the sequence number for the Reassembler, so an empty request fails
    // before anything is drained or sent.
    if (request.empty()) {
        result.status = ExchangeResult::Status::SocketError;
        result.error = "empty request";
        return result;
    }
    // Left-overs of an earlier exchange (and a pending ICMP error) must not reach this one.
    DropPending();
    const auto interrupted = [interrupt] { return interrupt != nullptr && interrupt->load(); };
    // The deadline is fixed once, so retried sends and every poll share one budget of `timeout`.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (::send(socket_.Get(), request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) break;
        // A send cut short by a signal is repeated unless the caller's flag asks to stop; any
        // other failure ends the exchange with errno's text.
        if (errno == EINTR && !interrupted()) continue;
        if (errno == EINTR) return result.status = ExchangeResult::Status::Interrupted, result;
        result.status = ExchangeResult::Status::SocketError;
        result.error = std::strerror(errno);
        return result;
    }

    Reassembler reply(request[0]);
    // 65536 bytes hold any UDP datagram, so recv never truncates one.
    std::array<std::uint8_t, 65536> datagram{};
    // Every outcome after the send goes through finish, so the counters show how far reassembly
    // got even on a time-out, refusal or error.
    const auto finish = [&](ExchangeResult::Status status) {
        result.status = status;
        result.received = reply.Received();
        result.expected = reply.Expected();
        result.duplicates = reply.Duplicates();
        return result;
    };
    for (;;) {
        if (interrupted()) return finish(ExchangeResult::Status::Interrupted);
        // duration_cast truncates: with 1.9 ms left this gives 1 and poll waits 2; with 0.4 ms
        // left it gives 0 and the wait ends as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return finish(reply.Received() == 0 ? ExchangeResult::Status::NoAnswer
                                                : ExchangeResult::Status::Incomplete);
        }
        pollfd waiting{socket_.Get(), POLLIN, 0};
        // Round up, so that a wait of less than a millisecond does not spin.
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()) + 1);
        // A signal sends control back to the top of the loop, where the interrupt flag is checked
        // first.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            result.error = std::strerror(errno);
            return finish(ExchangeResult::Status::SocketError);
        }
        if (ready == 0) continue;
        // Non-blocking, so if the readiness poll reported is gone by the time of the read
        // (EAGAIN), the loop goes round again instead of blocking past the deadline.
        const ssize_t size = ::recv(socket_.Get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            // An ICMP "port unreachable" on the connected socket: nothing listens on the port.
            if (errno == ECONNREFUSED) return finish(ExchangeResult::Status::Refused);
            result.error = std::strerror(errno);
            return finish(ExchangeResult::Status::SocketError);
        }
        // Any outcome but Complete keeps waiting for more datagrams until the deadline.
        if (reply.Add({datagram.data(), static_cast<std::size_t>(size)}) != Reassembler::Outcome::Complete) continue;
        if (reply.Bare()) return finish(ExchangeResult::Status::Bare);
        result.payload = reply.Payload();
        return finish(ExchangeResult::Status::Reply);
    }
}

}  // namespace toravctl
