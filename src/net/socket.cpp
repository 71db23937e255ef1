#include "net/socket.h"

#include <algorithm>
#include <string>
#include <vector>

#include "net/socket_binding.h"
#include "support/clock.h"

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

// Waits until the socket can be read, or written; writable tells which. In slices, with hook between them.
WaitEnd waitToReadOrWrite(Handle socket, Deadline deadline, const WaitHook& hook, bool& writable) {
    return waitInSlices(deadline, hook, [socket, &writable](int ms) {
        bool readable = false;
        switch (bindWaitEither(socket, readable, writable, ms)) {
        case Ready::ready: return WaitEnd::ready;
        case Ready::failed: return WaitEnd::failed;
        case Ready::timedOut: break;
        }
        return WaitEnd::timedOut;
    });
}

class SocketStream final : public ByteStream {
public:
    explicit SocketStream(Handle socket) : socket_(socket) {}
    ~SocketStream() override { bindClose(socket_); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    IoResult receive(char* into, std::size_t room, Deadline deadline) override {
        for (;;) {
            // A server that refused and closed makes the push fail, but what it said before is read first.
            const bool pushed = pushAhead();
            long got = bindRecv(socket_, into, room);
            if (got > 0) return {IoStatus::done, static_cast<std::size_t>(got)};
            if (got == 0) return {IoStatus::closed, 0};
            if (got != wouldBlock || !pushed) return {IoStatus::failed, 0};
            // The reply may be held back on the server's side until what it sent before is acknowledged.
            bindAckAtOnce(socket_);
            // Bytes sent ahead go out while the reply is awaited: the server may be waiting for them.
            bool writable = false;
            const WaitEnd end = ahead_.empty() ? waitOnSocket(socket_, false, deadline, hook_)
                                               : waitToReadOrWrite(socket_, deadline, hook_, writable);
            if (end != WaitEnd::ready) return {statusOf(end), 0};
        }
    }

    IoResult send(const char* bytes, std::size_t size, Deadline deadline) override {
        // What was sent ahead goes first, so the server gets the commands in their order.
        while (!ahead_.empty()) {
            if (!pushAhead()) return {IoStatus::failed, 0};
            if (ahead_.empty()) break;
            const WaitEnd end = waitOnSocket(socket_, true, deadline, hook_);
            if (end != WaitEnd::ready) return {statusOf(end), 0};
        }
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

    IoResult sendAhead(const char* bytes, std::size_t size, Deadline /*deadline*/) override {
        ahead_.append(bytes, size);
        if (!pushAhead()) return {IoStatus::failed, 0};
        return {IoStatus::done, size};
    }

    bool sendsAhead() const override { return true; }
    bool sendsAtOnce() const override { return bindNoDelay(socket_); }
    void watch(const WaitHook& hook) override { hook_ = hook; }

private:
    // Hands the socket what it takes of the bytes sent ahead, without waiting; false on a socket error.
    bool pushAhead() {
        std::size_t sent = 0;
        while (sent < ahead_.size()) {
            const long put = bindSend(socket_, ahead_.data() + sent, ahead_.size() - sent);
            if (put == wouldBlock) break;
            if (put <= 0) return false;
            sent += static_cast<std::size_t>(put);
        }
        ahead_.erase(0, sent);
        return true;
    }

    Handle socket_;
    WaitHook hook_;
    std::string ahead_; // sent ahead, not yet taken by the socket
};

} // namespace

ConnectOutcome connectStream(const ServerAddress& address, Deadline deadline, std::unique_ptr<ByteStream>& stream,
                             const WaitHook& hook) {
    stream.reset();
    const Deadline begun = millisNow();
    const Deadline span = std::max<Deadline>(deadline - begun, 0);
    std::vector<Handle> sockets; // the attempts in flight
    std::vector<Deadline> ends;  // when each of them gives up
    std::size_t next = 0;        // the next address to try
    Deadline nextAt = begun;     // when it is due
    bool unanswered = false;
    auto drop = [&](std::size_t i) {
        bindClose(sockets[i]);
        sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(i));
        ends.erase(ends.begin() + static_cast<std::ptrdiff_t>(i));
    };
    auto win = [&](Handle socket) {
        for (Handle other : sockets) bindClose(other);
        bindSetNoDelay(socket); // the commands are few and small: each goes out as it is sent
        stream = std::make_unique<SocketStream>(socket);
        stream->watch(hook);
        return ConnectOutcome::connected;
    };
    for (;;) {
        const Deadline now = millisNow();
        if (next < address.addresses.size() && (now >= nextAt || sockets.empty())) {
            const IpAddress& target = address.addresses[next++];
            const Handle socket = bindCreate(target.family);
            const ConnectState state = bindStartConnect(socket, target, address.port);
            if (state == ConnectState::connected) return win(socket);
            if (state == ConnectState::pending) {
                sockets.push_back(socket);
                ends.push_back(next == 1 ? deadline : now + span);
                nextAt = now + nextAttemptMs;
            } else {
                bindClose(socket); // refused at once: the next address is tried now
                nextAt = now;
            }
            continue;
        }
        for (std::size_t i = sockets.size(); i-- > 0;) {
            if (now >= ends[i]) {
                drop(i);
                unanswered = true;
            }
        }
        if (sockets.empty()) {
            if (next < address.addresses.size()) continue;
            return unanswered ? ConnectOutcome::timedOut : ConnectOutcome::refused;
        }
        Deadline wakeAt = *std::min_element(ends.begin(), ends.end());
        if (next < address.addresses.size()) wakeAt = std::min(wakeAt, nextAt);
        // One wait to the nearest time, in slices with the hook between them; one that ends early (a
        // signal) goes round again.
        std::unique_ptr<bool[]> ended(new bool[sockets.size()]);
        const WaitEnd end = waitInSlices(wakeAt, hook, [&](int ms) {
            switch (bindWaitConnects(sockets.data(), ended.get(), sockets.size(), ms)) {
            case Ready::ready: return WaitEnd::ready;
            case Ready::failed: return WaitEnd::failed;
            case Ready::timedOut: break;
            }
            return WaitEnd::timedOut;
        });
        if (end == WaitEnd::calledOff) {
            for (std::size_t i = sockets.size(); i-- > 0;) drop(i);
            return ConnectOutcome::calledOff;
        }
        if (end == WaitEnd::failed) {
            for (std::size_t i = sockets.size(); i-- > 0;) drop(i);
            nextAt = millisNow();
            continue;
        }
        if (end != WaitEnd::ready) continue;
        for (std::size_t i = sockets.size(); i-- > 0;) {
            if (!ended[i]) continue;
            if (bindConnected(sockets[i])) {
                const Handle socket = sockets[i];
                sockets.erase(sockets.begin() + static_cast<std::ptrdiff_t>(i));
                return win(socket);
            }
            drop(i);
            nextAt = millisNow(); // an attempt that failed lets the next one start at once
        }
    }
}

std::unique_ptr<ByteStream> adoptSocket(std::intptr_t socket) {
    if (socket == noHandle) return nullptr;
    if (!bindSetNonBlocking(socket)) {
        bindClose(socket);
        return nullptr;
    }
    bindSetNoDelay(socket); // refused by a socket that is no TCP socket, which holds nothing back anyway
    return std::make_unique<SocketStream>(socket);
}

} // namespace quillbox
