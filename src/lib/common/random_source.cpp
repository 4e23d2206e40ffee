// SPDX-License-Identifier: MIT
#include "random_source.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace torav {

namespace {

// Reads until the span is full. A read of 0 or an error other than EINTR ends the loop early, and
// the result is then false. An empty span returns true without a read.
bool FillFromUrandom(std::span<std::uint8_t> out) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == out.size();
}

}  // namespace

void RandomFill(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // With flags 0 the call blocks until the pool is ready and may fill only part of the
        // request; the loop adds up partial fills.
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Any other outcome, an error or a 0 return, hands only the still-unfilled tail to
        // /dev/urandom. If 16 bytes are wanted and getrandom gives 8 and then fails, the file
        // fills the last 8.
        if (FillFromUrandom(out.subspan(done))) return;
        std::fputs("Error: no random source\n", stderr);
        std::abort();
    }
}

}  // namespace torav
