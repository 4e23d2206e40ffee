// SPDX-License-Identifier: MIT
// Benchmark peer: a device that asks for a file and acknowledges every frame at once, timing the
// transfer from the start frame to the end frame.
//
//   fw_ack_peer IFNAME
// Prints "peer bytes B frames F seconds S MBps R" once the end frame has come.
#include <poll.h>

#include <chrono>

#include "fw_wire.h"

int main(int argc, char** argv) {
    using namespace fwbench;
    if (argc != 2) {
        std::fprintf(stderr, "usage: fw_ack_peer IFNAME\n");
        return 2;
    }
    std::uint8_t mac[6];
    int ifindex = 0;
    const int fd = OpenRaw(argv[1], mac, ifindex);
    std::printf("peer ready\n");
    std::fflush(stdout);

    std::uint8_t in[2048], out[64];
    std::uint8_t server[6] = {};
    bool started = false;
    std::uint64_t bytes = 0, frames = 0;
    std::uint32_t expected = 1;
    std::chrono::steady_clock::time_point begin{};
    for (;;) {
        if (!started) {
            // A file request: magic 00 00 00 00 at 28.
            const std::size_t size = BuildFrame(out, kBroadcast, mac, 0x00, 0, 0);
            ::send(fd, out, size, 0);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
        }
        const ssize_t n = ::recv(fd, in, sizeof(in), 0);
        if (!IsFwFrame(in, n) || std::memcmp(in, mac, 6) != 0) continue;
        const std::uint8_t subtype = in[21];
        const std::uint16_t seq = Le16(in + 22);
        std::uint8_t ack = 0;
        if (subtype == 0x01) {
            if (!started) begin = std::chrono::steady_clock::now();
            started = true;
            std::memcpy(server, in + 6, 6);
            ack = 0x02;
        } else if (subtype == 0x03 && started) {
            if (seq == static_cast<std::uint16_t>(expected)) {
                bytes += Le16(in + 24);
                ++frames;
                ++expected;
            }
            ack = 0x04;
        } else if (subtype == 0x05 && started) {
            ack = 0x07;
        } else {
            continue;
        }
        const std::size_t size = BuildFrame(out, server, mac, ack, ack == 0x04 ? seq : 0, 0);
        ::send(fd, out, size, 0);
        if (ack == 0x07) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("peer bytes %llu frames %llu seconds %.6f MBps %.3f\n", static_cast<unsigned long long>(bytes),
                static_cast<unsigned long long>(frames), seconds, bytes / seconds / 1e6);
    ::close(fd);
    return 0;
}
