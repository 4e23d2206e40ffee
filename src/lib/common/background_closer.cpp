// SPDX-License-Identifier: MIT
#include "background_closer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace torav {
namespace {

// Closes pile up faster than they are made only when something opens sockets at a great rate; past
// this many the caller closes its own and so waits, keeping the descriptors in flight bounded.
constexpr std::size_t kPendingMax = 16;

class BackgroundCloser {
public:
    void Close(std::shared_ptr<void> owner) {
        std::unique_lock lock(mutex_);
        if (!started_) {
            try {
                std::thread([this] { Run(); }).detach();
                started_ = true;
            } catch (const std::system_error&) {
                lock.unlock();
                owner.reset();  // no thread: close here, late but never leaked
                return;
            }
        }
        if (pending_.size() >= kPendingMax) {
            lock.unlock();
            owner.reset();
            return;
        }
        pending_.push_back(std::move(owner));
        lock.unlock();
        wake_.notify_one();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !pending_.empty(); });
            std::shared_ptr<void> owner = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            owner.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<void>> pending_;
    bool started_ = false;
};

BackgroundCloser& Closer() {
    // Never destroyed: the detached thread uses it until the process ends.
    static BackgroundCloser* const closer = new BackgroundCloser;
    return *closer;
}

}  // namespace

void CloseInBackground(std::shared_ptr<void> owner) {
    if (!owner) return;
    Closer().Close(std::move(owner));
}

void CloseInBackground(UniqueFd fd) {
    if (!fd) return;
    std::shared_ptr<UniqueFd> owner;
    try {
        owner = std::make_shared<UniqueFd>(std::move(fd));
    } catch (const std::bad_alloc&) {
        return;  // fd, still ours, closes here
    }
    Closer().Close(std::move(owner));
}

}  // namespace torav
