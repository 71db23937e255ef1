// The loopback redirect of a native program (RFC 8252 section 7.3): a listener on 127.0.0.1 at a port the
// system picks, where the browser brings the authorization code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbox::oauth {

class LoopbackListener {
public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens on 127.0.0.1, port 0; false when the system refuses.
    bool open();
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT/"
    std::string redirectUri() const;

    // Waits at most ms for one browser request and gives its target ("/?code=...&state=..."), keeping the
    // connection for answer(). A request that is not a GET, or not whole within a second, is answered and
    // dropped here (nullopt). nullopt when nothing came.
    std::optional<std::string> next(int ms);
    // Answers the request next() gave with a short page saying text, and closes it.
    void answer(std::string_view text);

private:
    std::intptr_t listener_ = -1;
    std::intptr_t client_ = -1;
    std::uint16_t port_ = 0;
};

namespace loopback {

// The socket calls of the listener; one file per platform (loopback_posix.cpp, loopback_win32.cpp).
using Handle = std::intptr_t;
constexpr Handle noHandle = -1;
Handle listenOnLoopback(std::uint16_t& port);
Handle acceptWithin(Handle listener, int ms);
// Reads until the blank line that ends an HTTP head, at most maxBytes, for at most ms; false when it
// did not come.
bool readHead(Handle connection, std::string& head, std::size_t maxBytes, int ms);
void sendAll(Handle connection, std::string_view bytes);
void closeHandle(Handle handle);

} // namespace loopback

} // namespace quillbox::oauth
