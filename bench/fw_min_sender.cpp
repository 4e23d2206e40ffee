// SPDX-License-Identifier: MIT
// Benchmark reference: the least a stop-and-wait sender can do. It waits for a file request, sends
// the start frame, then each 1024-byte block in a data frame and waits for that frame's
// acknowledgement with one blocking receive (resending after 500 ms), then the end frame.
//
//   fw_min_sender IFNAME FILE
#include <sys/time.h>

#include <vector>

#include "fw_wire.h"

namespace {

using namespace fwbench;

int fd = -1;
sockaddr_ll to{};

// Sends `frame` until the acknowledgement `ack` (with `seq` for data) comes back.
void Exchange(const std::uint8_t* frame, std::size_t size, std::uint8_t ack, std::uint16_t seq) {
    std::uint8_t in[2048];
    for (;;) {
        ::sendto(fd, frame, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        for (;;) {
            const ssize_t n = ::recv(fd, in, sizeof(in), 0);
            if (n < 0) break;  // time-out: send again
            if (IsFwFrame(in, n) && in[21] == ack && (ack != 0x04 || Le16(in + 22) == seq)) return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fw_min_sender IFNAME FILE\n");
        return 2;
    }
    std::uint8_t mac[6], device[6];
    int ifindex = 0;
    fd = OpenRaw(argv[1], mac, ifindex);
    std::FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr) { std::perror(argv[2]); return 1; }
    std::vector<std::uint8_t> file;
    std::uint8_t block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof(block), f)) > 0;) file.insert(file.end(), block, block + n);
    std::fclose(f);

    std::uint8_t in[2048];
    for (;;) {
        const ssize_t n = ::recv(fd, in, sizeof(in), 0);
        if (IsFwFrame(in, n) && in[21] == 0x00 && n >= 32) {
            std::memcpy(device, in + 6, 6);
            break;
        }
    }
    timeval wait{0, 500000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifindex;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, device, 6);

    std::uint8_t frame[1100];
    Exchange(frame, BuildFrame(frame, device, mac, 0x01, 0, 0), 0x02, 0);
    std::uint16_t seq = 1;
    for (std::size_t at = 0; at < file.size(); at += 1024, ++seq) {
        const std::size_t n = file.size() - at < 1024 ? file.size() - at : 1024;
        const std::size_t size = BuildFrame(frame, device, mac, 0x03, seq, static_cast<std::uint16_t>(n));
        std::memset(frame + 52, 0, size - 52);
        std::memcpy(frame + 52, file.data() + at, n);
        Exchange(frame, size, 0x04, seq);
    }
    Exchange(frame, BuildFrame(frame, device, mac, 0x05, 0, 0), 0x07, 0);
    std::printf("sender done\n");
    ::close(fd);
    return 0;
}
