// The watchdog of a call to the office: in the program and in the office's
// module alike (each has its copy).
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "report/office.h"

namespace ondrel {

struct OfficeWatchdog::State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool fired = false;
    std::thread thread;
};

OfficeWatchdog::OfficeWatchdog(pid_t processGroup, std::chrono::milliseconds deadline)
    : state_(std::make_shared<State>()) {
    if (processGroup <= 0) return;
    auto s = state_;
    s->thread = std::thread([s, processGroup, deadline] {
        std::unique_lock lock(s->m);
        if (!s->cv.wait_for(lock, deadline, [&] { return s->done; })) {
            s->fired = true;
            ::killpg(processGroup, SIGKILL);
        }
    });
}

OfficeWatchdog::~OfficeWatchdog() {
    {
        std::lock_guard lock(state_->m);
        state_->done = true;
    }
    state_->cv.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

bool OfficeWatchdog::Fired() const {
    std::lock_guard lock(state_->m);
    return state_->fired;
}

}  // namespace ondrel
