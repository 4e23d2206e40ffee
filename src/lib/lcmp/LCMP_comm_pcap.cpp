// SPDX-License-Identifier: MIT
// Completion of an exchange in the libpcap build: a named POSIX semaphore per exchange. Its name is
// unlinked whatever the exchange's outcome, so no failed exchange leaves one behind in /dev/shm.
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "LCMP_comm_private.h"

namespace {

std::atomic<INT32U> semaphoreNameCnt{0};

sem_t* Semaphore(void* handle) { return static_cast<sem_t*>(handle); }

}  // namespace

namespace torav::lcmp {

std::string SemaphoreNameMake(INT32U threadIdLow, INT32U count) {
    char name[32];
    std::snprintf(name, sizeof name, "/lcmp%x%x", threadIdLow, count);
    return name;
}

ExchangeCompletion::ExchangeCompletion() : semaphore_(SEM_FAILED) {
    const auto thread = static_cast<std::uintptr_t>(::pthread_self());
    try {
        name_ = SemaphoreNameMake(static_cast<INT32U>(thread & 0xFFFFFFFFu), semaphoreNameCnt.fetch_add(1));
    } catch (const std::bad_alloc&) {
        return;
    }
    // A name left behind by a process that died mid-exchange could hold a stale post: it is
    // replaced, never reused.
    semaphore_ = ::sem_open(name_.c_str(), O_CREAT | O_EXCL, 0, 0);
    if (Semaphore(semaphore_) == SEM_FAILED && errno == EEXIST) {
        ::sem_unlink(name_.c_str());
        semaphore_ = ::sem_open(name_.c_str(), O_CREAT | O_EXCL, 0, 0);
    }
}

ExchangeCompletion::~ExchangeCompletion() {
    if (Semaphore(semaphore_) == SEM_FAILED) return;
    ::sem_close(Semaphore(semaphore_));
    ::sem_unlink(name_.c_str());
}

bool ExchangeCompletion::Usable() const { return Semaphore(semaphore_) != SEM_FAILED; }

void ExchangeCompletion::Signal() {
    {
        std::lock_guard lock(mutex_);
        if (complete_) return;
        complete_ = true;
    }
    ::sem_post(Semaphore(semaphore_));
}

bool ExchangeCompletion::Done() {
    std::lock_guard lock(mutex_);
    return complete_;
}

// Blocks on the semaphore until its deadline: the requester wakes at the post, not at a poll.
bool ExchangeCompletion::Wait(INT32U timeoutMs) {
    timespec deadline{};
    ::clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::sem_timedwait(Semaphore(semaphore_), &deadline) != 0) {
        if (errno != EINTR) break;
    }
    return Done();
}

}  // namespace torav::lcmp
