// A byte stream to the server: a plain socket, or TLS over one. Everything above the net module reads and
// writes through this interface (by way of Connection) and never knows which it has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/wait.h"

namespace quillbox {

enum class IoStatus {
    done,     // bytes moved
    closed,   // the peer ended the stream in order
    failed,   // reset, a socket error, a broken TLS record
    timedOut, // the deadline passed first
    calledOff // the wait hook called the wait off (the user typed Escape)
};

struct IoResult {
    IoStatus status = IoStatus::failed;
    std::size_t count = 0; // bytes moved; above 0 exactly when status is done
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Takes the bytes that wait, at most room (above 0), waiting for the first one until deadline with one
    // wait on the socket. Never takes bytes it was not asked for.
    virtual IoResult receive(char* into, std::size_t room, Deadline deadline) = 0;
    // Sends all size bytes, waiting for room until deadline; done (count == size), failed or timedOut.
    virtual IoResult send(const char* bytes, std::size_t size, Deadline deadline) = 0;
    // Hands the bytes over without waiting for room: what the socket cannot take at once goes out during
    // this stream's later waits (a receive's or a send's), in order, before anything sent later. A stream
    // that cannot do that sends them as send does (sendsAhead() false).
    virtual IoResult sendAhead(const char* bytes, std::size_t size, Deadline deadline) {
        return send(bytes, size, deadline);
    }
    virtual bool sendsAhead() const { return false; }
    // Each piece handed to the socket leaves at once, not held back to be joined with the next (Nagle's
    // wait for an acknowledgement, TCP_NODELAY).
    virtual bool sendsAtOnce() const { return false; }
    // Every later wait of this stream (and of the stream under it) runs hook as waitInSlices says, and
    // ends calledOff when it says so. A stream that never waits may ignore it.
    virtual void watch(const WaitHook& /*hook*/) {}
};

} // namespace quillbox
