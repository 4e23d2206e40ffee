// SPDX-License-Identifier: MIT
// toravhost [port]: the command server on 127.0.0.1, port 55567 by default.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "server.h"

namespace {

// Exit status for a malformed port argument. It differs from the 0 returned for help, for version
// and for the extra-arguments usage line.
constexpr int kExitUsage = 2;

void PrintHelp(const char* program) {
    std::printf(
        "Usage: %s [port]\n"
        "Serves the UDP command protocol on 127.0.0.1:port (default %d) and speaks the devices'\n"
        "layer-2 protocols on this host's Ethernet interfaces. Needs raw packet sockets (root, or\n"
        "CAP_NET_RAW). Ends by itself after 61 seconds without requests.\n"
        "  -h, --help     print this and exit\n"
        "  -V, --version  print the version and exit\n",
        program, static_cast<int>(kServerDefaultPort));
}

// from_chars rejects leading spaces and a plus sign, the end check rejects trailing text, and the
// range check rejects negatives. "8080x" and "70000" both fail and leave port unchanged.
bool ParsePort(std::string_view text, INT32S& port) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
        return false;
    }
    port = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // More than one argument prints the usage line and exits with status 0, unlike an invalid
    // port.
    if (argc > 2) {
        std::printf("Usage: %s <port>\n", argv[0]);
        std::fflush(stdout);
        return 0;
    }
    INT32S port = kServerDefaultPort;
    if (argc == 2) {
        const std::string_view argument = argv[1];
        if (argument == "-h" || argument == "--help") {
            PrintHelp(argv[0]);
            return 0;
        }
        // The version comes from the build's constants, so each build prints its own program name
        // and number.
        if (argument == "-V" || argument == "--version") {
            std::printf("%s %d.%d.%d\n", kProgramName, kToravVersion[0],
                        kToravVersion[1], kToravVersion[2]);
            return 0;
        }
        // A port that is not one would otherwise be read as 0, and the kernel would pick any port.
        if (!ParsePort(argument, port)) {
            std::fprintf(stderr, "Usage: %s [port]\n%s: invalid port '%s': a number from 1 to 65535\n", argv[0],
                         argv[0], argv[1]);
            return kExitUsage;
        }
    }
    // StartServer returns only on a start-up failure. Its -1, -2 or -3 becomes the exit status
    // modulo 256, that is 255, 254 or 253.
    return StartServer(port);
}
