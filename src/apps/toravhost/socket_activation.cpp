// SPDX-License-Identifier: MIT
#include "socket_activation.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

constexpr int kFirstInheritedFd = 3;

// A decimal environment value, or -1 when absent or not a plain number.
long EnvironmentNumber(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && value >= 0 ? value : -1;
}

bool IsUdpIpv4(int fd) {
    int type = 0, domain = 0;
    socklen_t length = sizeof(type);
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) return false;
    length = sizeof(domain);
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET;
}

}  // namespace

torav::UniqueFd InheritedServerSocket(INT32S& port) {
    // The variables are meant for this process only (LISTEN_PID says which): a stale copy in the
    // environment of a program started some other way must not make it take descriptor 3.
    const long pid = EnvironmentNumber("LISTEN_PID");
    const long count = EnvironmentNumber("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (pid != static_cast<long>(::getpid()) || count < 1 || !IsUdpIpv4(kFirstInheritedFd)) return {};

    // The command port must be reachable from this host only, whatever the unit says.
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(kFirstInheritedFd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ntohl(address.sin_addr.s_addr) >> 24 != 127) {
        return {};
    }
    ::fcntl(kFirstInheritedFd, F_SETFD, FD_CLOEXEC);
    port = ntohs(address.sin_port);
    return torav::UniqueFd(kFirstInheritedFd);
}
