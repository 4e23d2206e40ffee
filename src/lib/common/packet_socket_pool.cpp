// SPDX-License-Identifier: MIT
#include "packet_socket_pool.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "background_closer.h"

namespace torav {
namespace {

using Clock = std::chrono::steady_clock;

// A parked socket's queue is bounded by its receive buffer; more reads than that mean the filter did
// not hold, and the socket is not trusted again.
constexpr int kDrainReadsMax = 4096;
constexpr std::size_t kClosingMax = 8;

const sock_filter kTakeNothing[] = {BPF_STMT(BPF_RET | BPF_K, 0)};

struct Binding {
    std::uint16_t protocol = 0;  // host order
    int ifindex = 0;
    bool operator==(const Binding&) const = default;
};

bool BindingOf(int fd, Binding& binding) {
    sockaddr_ll address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sll_family != AF_PACKET)
        return false;
    binding = {ntohs(address.sll_protocol), address.sll_ifindex};
    return true;
}

bool Drain(int fd) {
    char byte = 0;
    for (int reads = 0; reads < kDrainReadsMax; ++reads) {
        if (::recv(fd, &byte, sizeof(byte), MSG_DONTWAIT | MSG_TRUNC) < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return false;
}

bool TakeNothing(int fd) {
    sock_fprog program{static_cast<unsigned short>(std::size(kTakeNothing)), const_cast<sock_filter*>(kTakeNothing)};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0 && Drain(fd);
}

// A parked socket is handed out again only if it is still bound as it was (its interface may have
// gone meanwhile) and has no error pending (the interface went down); otherwise a new one is made.
bool Unpark(int fd, const Binding& wanted) {
    Binding now;
    int error = 0;
    socklen_t length = sizeof(error);
    if (!BindingOf(fd, now) || !(now == wanted)) return false;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    // Frames already past the filter when it was attached may have queued after the parking drain.
    if (!Drain(fd)) return false;
    int unused = 0;
    return ::setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof(unused)) == 0;
}

class Pool {
public:
    UniqueFd Take(const Binding& wanted) {
        for (;;) {
            UniqueFd fd;
            {
                std::scoped_lock lock(mutex_);
                for (auto it = parked_.rbegin(); it != parked_.rend(); ++it) {
                    if (it->binding == wanted) {
                        fd = std::move(it->fd);
                        parked_.erase(std::next(it).base());
                        break;
                    }
                }
            }
            if (!fd) return fd;
            if (Unpark(fd.Get(), wanted)) return fd;
            Close(std::move(fd));
        }
    }

    void Park(UniqueFd fd) {
        Binding binding;
        if (!BindingOf(fd.Get(), binding) || binding.protocol == 0 || !TakeNothing(fd.Get()) || !ReaperStarted()) {
            CloseInBackground(std::move(fd));
            return;
        }
        UniqueFd evicted;
        {
            std::scoped_lock lock(mutex_);
            if (parked_.size() >= kPacketSocketsParkedMax) {
                evicted = std::move(parked_.front().fd);  // the longest parked
                parked_.erase(parked_.begin());
            }
            parked_.push_back({std::move(fd), binding, Clock::now()});
        }
        wake_.notify_one();
        if (evicted) Close(std::move(evicted));
    }

private:
    struct Parked {
        UniqueFd fd;
        Binding binding;
        Clock::time_point since;
    };

    // Closed on the reaper thread, not the background closer's: a socket released to the pool from
    // the closer thread (an owner's destructor) must not wait there behind slow closes, or the next
    // command would find nothing parked and make yet another socket. Past a few waiting closes the
    // caller closes its own and waits.
    void Close(UniqueFd fd) {
        {
            std::scoped_lock lock(mutex_);
            if (reaperStarted_ && closing_.size() < kClosingMax) {
                closing_.push_back(std::move(fd));
                wake_.notify_one();
                return;
            }
        }
        fd.Reset();
    }

    bool ReaperStarted() {
        std::scoped_lock lock(mutex_);
        if (!reaperStarted_) {
            try {
                std::thread([this] { Reap(); }).detach();
                reaperStarted_ = true;
            } catch (const std::system_error&) {
                return false;
            }
        }
        return true;
    }

    // Closes sockets parked longer than the idle time; the closes wait on this thread, not on a
    // request's.
    void Reap() {
        const auto idle = std::chrono::milliseconds(kPacketSocketIdleMs);
        std::unique_lock lock(mutex_);
        for (;;) {
            const Clock::time_point now = Clock::now();
            while (!parked_.empty() && parked_.front().since + idle <= now) {
                closing_.push_back(std::move(parked_.front().fd));
                parked_.erase(parked_.begin());
            }
            if (!closing_.empty()) {
                UniqueFd fd = std::move(closing_.front());
                closing_.erase(closing_.begin());
                lock.unlock();
                fd.Reset();
                lock.lock();
            } else if (parked_.empty()) {
                wake_.wait(lock);
            } else {
                wake_.wait_until(lock, parked_.front().since + idle);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Parked> parked_;  // oldest first
    std::vector<UniqueFd> closing_;
    bool reaperStarted_ = false;
};

Pool& ThePool() {
    // Never destroyed: the detached reaper uses it until the process ends, which closes the rest.
    static Pool* const pool = new Pool;
    return *pool;
}

}  // namespace

PacketSocketStatus PacketSocketAcquire(std::uint16_t protocol, int ifindex, UniqueFd& out) {
    out = ThePool().Take({protocol, ifindex});
    if (out) return PacketSocketStatus::kOk;
    // Protocol 0 at creation and the protocol given in bind: binding a socket created with a
    // protocol costs a grace period in the kernel.
    UniqueFd fd(::socket(PF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!fd) return PacketSocketStatus::kNotOpened;
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(protocol);
    local.sll_ifindex = ifindex;
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        const int error = errno;
        CloseInBackground(std::move(fd));
        errno = error;
        return PacketSocketStatus::kNotBound;
    }
    out = std::move(fd);
    return PacketSocketStatus::kOk;
}

void PacketSocketRelease(UniqueFd fd) {
    if (!fd) return;
    ThePool().Park(std::move(fd));
}

}  // namespace torav
