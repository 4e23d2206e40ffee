// SPDX-License-Identifier: MIT
// Socket activation: a service manager that owns the command port (a datagram socket unit) starts
// toravhost on the first request and hands it the bound socket, so that request is not lost and an
// idle exit costs nothing. The hand-over is the plain environment protocol (LISTEN_PID,
// LISTEN_FDS, the first socket at descriptor 3): no library is needed for it.
#pragma once

#include "torav_types.h"
#include "unique_fd.h"

// The inherited socket when one was handed to this process and it is a UDP socket over IPv4 bound
// to a loopback address; `port` then becomes the port it is bound to. Otherwise an empty owner, and the caller binds its
// own socket as usual. The hand-over variables are removed from the environment either way.
torav::UniqueFd InheritedServerSocket(INT32S& port);
