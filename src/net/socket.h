// Plain TCP: a connect within a time limit that gives a byte stream over the socket.
#pragma once

#include <cstdint>
#include <memory>

#include "net/address.h"
#include "net/stream.h"

namespace quillbox {

enum class ConnectOutcome { connected, refused, timedOut, calledOff };

// How long an attempt goes unanswered before the next address is tried beside it (RFC 8305).
constexpr int nextAttemptMs = 250;

// Connects to one of address's addresses on its port, trying them in their order as RFC 8305 does: the
// next is started when the one before has failed or nextAttemptMs after it began, the ones begun go on
// side by side, and the first to connect wins (the others are dropped). deadline ends the first
// attempt; each later one is given as long from its own start. Every wait is one poll to the nearest
// of those times. connected: stream holds the socket, which it closes when destroyed. refused: every
// attempt was refused, unreachable or without a socket (or there was no address); timedOut: at least
// one went unanswered to its end; calledOff: hook (may be empty), run between slices of every wait, called
// it off. Every other socket is released. The stream's own waits run hook too (ByteStream::watch).
ConnectOutcome connectStream(const ServerAddress& address, Deadline deadline, std::unique_ptr<ByteStream>& stream,
                             const WaitHook& hook = {});

// A stream over a socket connected by other means (a socket pair in tests), which it then owns; null,
// with the socket closed, when the socket cannot be made non-blocking.
std::unique_ptr<ByteStream> adoptSocket(std::intptr_t socket);

} // namespace quillbox
