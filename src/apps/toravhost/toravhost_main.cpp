// SPDX-License-Identifier: MIT
// toravhost [port]: the command server on 127.0.0.1, port 55567 by default.
#include <cstdio>
#include <cstdlib>

#include "server.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::printf("Usage: %s <port>\n", argv[0]);
        std::fflush(stdout);
        return 0;
    }
    const INT32S port = argc == 2 ? std::atoi(argv[1]) : kServerDefaultPort;
    return StartServer(port);
}
