// Waiting on the server in slices, so the user can call any wait off (the mailbox layer gives the hook:
// the net module knows no keyboard). Every wait of the net module goes through waitInSlices: the socket's
// reads and sends, the connect, the name look-up.
#pragma once

#include <cstdint>
#include <functional>

namespace quillbox {

// A reading of millisNow(): every wait of the net module ends at such a deadline.
using Deadline = std::int64_t;

enum class WaitPhase {
    begins, // the wait is about to begin (it may be long): a cheap moment to show what is awaited
    goesOn  // a slice went by with nothing: the server is really slow
};
// Run as each wait begins and after each slice of it; true calls the wait off.
using WaitHook = std::function<bool(WaitPhase)>;

// How long one slice of a wait lasts at most: the longest a called-off wait goes on.
constexpr int waitSliceMs = 100;

enum class WaitEnd { ready, timedOut, failed, calledOff };

// Waits until deadline in slices of at most waitSliceMs. waitOnce(ms) waits at most ms (0 included) and
// gives ready, failed or timedOut; a timedOut before the deadline (a slice's end, or a wait cut short by
// a signal) goes round again. hook (may be empty) runs as the wait begins and after every slice that
// found nothing; when it gives true the wait ends calledOff. The deadline counts as ever: slices and
// hooks do not move it.
WaitEnd waitInSlices(Deadline deadline, const WaitHook& hook, const std::function<WaitEnd(int)>& waitOnce);

// For a call that blocks and cannot be polled (the resolver's): runs work on a thread of its own and waits
// for it in slices, with hook between them, as long as it takes. False when hook called the wait off: the
// work is then abandoned and runs to its end on its own, so it must own all it touches (capture by value
// or shared_ptr). True when it has ended; what it wrote is then visible to the caller.
bool runWatched(std::function<void()> work, const WaitHook& hook);

} // namespace quillbox
