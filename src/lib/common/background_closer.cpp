#include "background_closer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace torav {
namespace {

class BackgroundCloser {
public:
    void Close(UniqueFd fd) {
        std::unique_lock lock(mutex_);
        if (!started_) {
            try {
                std::thread([this] { Run(); }).detach();
                started_ = true;
            } catch (const std::system_error&) {
                lock.unlock();
                fd.Reset();  // no thread: close here, late but never leaked
                return;
            }
        }
        pending_.push_back(std::move(fd));
        lock.unlock();
        wake_.notify_one();
    }

private:
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !pending_.empty(); });
            UniqueFd fd = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            fd.Reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<UniqueFd> pending_;
    bool started_ = false;
};

}  // namespace

void CloseInBackground(UniqueFd fd) {
    if (!fd) return;
    // Never destroyed: the detached thread uses it until the process ends.
    static BackgroundCloser* const closer = new BackgroundCloser;
    closer->Close(std::move(fd));
}

}  // namespace torav
