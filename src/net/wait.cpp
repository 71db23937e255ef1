#include "net/wait.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "support/clock.h"

namespace quillbox {

WaitEnd waitInSlices(Deadline deadline, const WaitHook& hook, const std::function<WaitEnd(int)>& waitOnce) {
    if (hook && hook(WaitPhase::begins)) return WaitEnd::calledOff;
    for (;;) {
        const Deadline left = deadline - millisNow();
        const WaitEnd end = waitOnce(static_cast<int>(std::clamp<Deadline>(left, 0, waitSliceMs)));
        if (end != WaitEnd::timedOut) return end;
        if (millisNow() >= deadline) return WaitEnd::timedOut;
        if (hook && hook(WaitPhase::goesOn)) return WaitEnd::calledOff;
    }
}

bool runWatched(std::function<void()> work, const WaitHook& hook) {
    if (!hook) {
        work();
        return true;
    }
    // Shared with the thread, which may outlive this call.
    struct Run {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    auto run = std::make_shared<Run>();
    std::thread([run, work = std::move(work)] {
        work();
        const std::lock_guard<std::mutex> lock(run->mutex);
        run->done = true;
        run->ended.notify_all();
    }).detach();
    const Deadline never = std::numeric_limits<Deadline>::max() / 2;
    const WaitEnd end = waitInSlices(never, hook, [&run](int ms) {
        std::unique_lock<std::mutex> lock(run->mutex);
        const bool done = run->ended.wait_for(lock, std::chrono::milliseconds(ms), [&run] { return run->done; });
        return done ? WaitEnd::ready : WaitEnd::timedOut;
    });
    return end == WaitEnd::ready;
}

} // namespace quillbox
