#include "net/socket.h"

#include "net/socket_binding.h"

namespace quillbox {

using namespace binding;

namespace {

// One wait on the socket until deadline, in slices, with hook between them.
WaitEnd waitOnSocket(Handle socket, bool forWrite, Deadline deadline, const WaitHook& hook) {
    return waitInSlices(deadline, hook, [socket, forWrite](int ms) {
        switch (bindWait(socket, forWrite, ms)) {
        case Ready::ready: return WaitEnd::ready;
        case Ready::failed: return WaitEnd::failed;
        case Ready::timedOut: break;
        }
        return WaitEnd::timedOut;
    });
}

IoStatus statusOf(WaitEnd end) {
    switch (end) {
    case WaitEnd::timedOut: return IoStatus::timedOut;
    case WaitEnd::calledOff: return IoStatus::calledOff;
    case WaitEnd::ready:
    case WaitEnd::failed: break;
    }
    return IoStatus::failed;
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
            const WaitEnd end = waitOnSocket(socket_, false, deadline, hook_);
            if (end != WaitEnd::ready) return {statusOf(end), 0};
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
            const WaitEnd end = waitOnSocket(socket_, true, deadline, hook_);
            if (end != WaitEnd::ready) return {statusOf(end), sent};
        }
        return {IoStatus::done, sent};
    }

    void watch(const WaitHook& hook) override { hook_ = hook; }

private:
    Handle socket_;
    WaitHook hook_;
};

} // namespace

ConnectOutcome connectStream(const ServerAddress& address, Deadline deadline, std::unique_ptr<ByteStream>& stream,
                             const WaitHook& hook) {
    stream.reset();
    Handle socket = bindCreate();
    ConnectState state = bindStartConnect(socket, address);
    if (state == ConnectState::pending) {
        const WaitEnd end = waitOnSocket(socket, true, deadline, hook);
        if (end == WaitEnd::timedOut || end == WaitEnd::calledOff) {
            bindClose(socket);
            return end == WaitEnd::timedOut ? ConnectOutcome::timedOut : ConnectOutcome::calledOff;
        }
        state = end == WaitEnd::ready && bindConnected(socket) ? ConnectState::connected : ConnectState::failed;
    }
    if (state != ConnectState::connected) {
        bindClose(socket);
        return ConnectOutcome::refused;
    }
    stream = std::make_unique<SocketStream>(socket);
    stream->watch(hook);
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
