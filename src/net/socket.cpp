#include "net/socket.h"

#include <algorithm>

#include "net/socket_binding.h"
#include "support/clock.h"

namespace quillbox {

using namespace binding;

namespace {

// The time left to deadline as a poll's time-out: never negative, and never beyond what an int holds.
int msLeft(Deadline deadline) {
    const Deadline left = deadline - millisNow();
    return static_cast<int>(std::clamp<Deadline>(left, 0, 1 << 30));
}

class SocketStream final : public ByteStream {
public:
    explicit SocketStream(Handle socket) : socket_(socket) {}
    ~SocketStream() override { bindClose(socket_); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    IoResult receive(char* into, std::size_t room, Deadline deadline) override {
        for (;;) {
            long got = bindRecv(socket_, into, room);
            if (got > 0) return {IoStatus::done, static_cast<std::size_t>(got)};
            if (got == 0) return {IoStatus::closed, 0};
            if (got != wouldBlock) return {IoStatus::failed, 0};
            // A wait that ends early (a signal) goes round again on the time that is left.
            Ready ready = bindWait(socket_, false, msLeft(deadline));
            if (ready == Ready::failed) return {IoStatus::failed, 0};
            if (ready == Ready::timedOut && millisNow() >= deadline) return {IoStatus::timedOut, 0};
        }
    }

    IoResult send(const char* bytes, std::size_t size, Deadline deadline) override {
        std::size_t sent = 0;
        while (sent < size) {
            long put = bindSend(socket_, bytes + sent, size - sent);
            if (put > 0) {
                sent += static_cast<std::size_t>(put);
                continue;
            }
            if (put != wouldBlock) return {IoStatus::failed, sent};
            Ready ready = bindWait(socket_, true, msLeft(deadline));
            if (ready == Ready::failed) return {IoStatus::failed, sent};
            if (ready == Ready::timedOut && millisNow() >= deadline) return {IoStatus::timedOut, sent};
        }
        return {IoStatus::done, sent};
    }

private:
    Handle socket_;
};

} // namespace

ConnectOutcome connectStream(const ServerAddress& address, Deadline deadline, std::unique_ptr<ByteStream>& stream) {
    stream.reset();
    Handle socket = bindCreate();
    ConnectState state = bindStartConnect(socket, address);
    while (state == ConnectState::pending) {
        if (millisNow() >= deadline) {
            bindClose(socket);
            return ConnectOutcome::timedOut;
        }
        // One wait to the deadline; one that ends early (a signal) goes round again.
        const Ready ready = bindWait(socket, true, msLeft(deadline));
        if (ready == Ready::failed) state = ConnectState::failed;
        if (ready == Ready::ready) state = bindConnected(socket) ? ConnectState::connected : ConnectState::failed;
    }
    if (state != ConnectState::connected) {
        bindClose(socket);
        return ConnectOutcome::refused;
    }
    stream = std::make_unique<SocketStream>(socket);
    return ConnectOutcome::connected;
}

std::unique_ptr<ByteStream> adoptSocket(std::intptr_t socket) {
    if (socket == noHandle) return nullptr;
    if (!bindSetNonBlocking(socket)) {
        bindClose(socket);
        return nullptr;
    }
    return std::make_unique<SocketStream>(socket);
}

} // namespace quillbox
