// SPDX-License-Identifier: MIT
// Closing a packet socket waits for a kernel grace period (12-15 ms). Sockets handed here are closed
// by a thread of their own, so that neither a request's reply nor the next request waits for it.
#pragma once

#include <memory>

#include "unique_fd.h"

namespace torav {

// Takes the descriptor and closes it soon on the closer thread (started on first use, and never
// stopped: it may still be closing while the process exits). Without a thread, or with many closes
// already waiting, it closes at once: the descriptors in flight stay few whatever the rate.
void CloseInBackground(UniqueFd fd);

// The same for an owner whose destructor closes a packet socket (a libpcap capture handle, a link
// transport): the closer drops this reference on its thread, where the destructor then runs if it
// was the last one.
void CloseInBackground(std::shared_ptr<void> owner);

}  // namespace torav
