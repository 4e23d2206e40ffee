// Closing a packet socket (raw, or the one under a libpcap capture handle) waits for a kernel grace
// period (12-15 ms). The closer runs such closes on a thread of its own, so that neither a receive
// thread's end nor the next request waits for them.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace torav {

class BackgroundCloser {
public:
    // Never destroyed: it may still be closing while the process exits.
    static BackgroundCloser& Instance() {
        static BackgroundCloser* instance = new BackgroundCloser;
        return *instance;
    }
    // Drops the closer's reference to `owner` on the closer's thread: the owner's destructor
    // closes there when it was the last reference.
    void Close(std::shared_ptr<void> owner) {
        if (!owner) return;
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(owner));
            if (!started_) {
                started_ = true;
                std::thread([this] { Run(); }).detach();
            }
        }
        cv_.notify_one();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return !pending_.empty(); });
            std::shared_ptr<void> owner = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            owner.reset();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<void>> pending_;
    bool started_ = false;
};

}  // namespace torav
