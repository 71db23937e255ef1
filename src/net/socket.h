// Plain TCP: a connect within a time limit that gives a byte stream over the socket.
#pragma once

#include <cstdint>
#include <memory>

#include "net/address.h"
#include "net/stream.h"

namespace quillbox {

enum class ConnectOutcome { connected, refused, timedOut, calledOff };

// Connects to address (family, port and address as they stand) with one wait on the socket until
// deadline. connected: stream holds the socket, which it closes when destroyed. refused: refused,
// unreachable or no socket to be had, at once; timedOut: no answer before the deadline; calledOff: hook
// (may be empty) called the wait off. The socket is released on every failure. The stream's own waits
// run hook too (ByteStream::watch).
ConnectOutcome connectStream(const ServerAddress& address, Deadline deadline, std::unique_ptr<ByteStream>& stream,
                             const WaitHook& hook = {});

// A stream over a socket connected by other means (a socket pair in tests), which it then owns; null,
// with the socket closed, when the socket cannot be made non-blocking.
std::unique_ptr<ByteStream> adoptSocket(std::intptr_t socket);

} // namespace quillbox
