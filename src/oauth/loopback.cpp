#include "oauth/loopback.h"

namespace quillbox::oauth {

namespace {

void sendPage(loopback::Handle connection, std::string_view status, std::string_view text) {
    std::string page = "<!DOCTYPE html><html><head><title>Quillbox</title></head><body><p>";
    for (char c : text) {
        if (c == '<') page += "&lt;";
        else if (c == '>') page += "&gt;";
        else if (c == '&') page += "&amp;";
        else page += c;
    }
    page += "</p></body></html>\n";
    std::string reply = "HTTP/1.1 ";
    reply += status;
    reply += "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
    reply += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
    reply += page;
    loopback::sendAll(connection, reply);
}

} // namespace

LoopbackListener::~LoopbackListener() {
    if (client_ != loopback::noHandle) loopback::closeHandle(client_);
    if (listener_ != loopback::noHandle) loopback::closeHandle(listener_);
}

bool LoopbackListener::open() {
    listener_ = loopback::listenOnLoopback(port_);
    return listener_ != loopback::noHandle;
}

std::string LoopbackListener::redirectUri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::optional<std::string> LoopbackListener::next(int ms) {
    if (listener_ == loopback::noHandle) return std::nullopt;
    if (client_ != loopback::noHandle) answer("Quillbox has moved on.");
    const loopback::Handle connection = loopback::acceptWithin(listener_, ms);
    if (connection == loopback::noHandle) return std::nullopt;
    std::string head;
    if (!loopback::readHead(connection, head, 16384, 1000)) {
        loopback::closeHandle(connection);
        return std::nullopt;
    }
    // "GET /?code=... HTTP/1.1"
    const std::size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (line.compare(0, 4, "GET ") != 0 || first == last) {
        sendPage(connection, "405 Method Not Allowed", "Quillbox takes only the browser's redirect here.");
        loopback::closeHandle(connection);
        return std::nullopt;
    }
    client_ = connection;
    return line.substr(first + 1, last - first - 1);
}

void LoopbackListener::answer(std::string_view text) {
    if (client_ == loopback::noHandle) return;
    sendPage(client_, "200 OK", text);
    loopback::closeHandle(client_);
    client_ = loopback::noHandle;
}

} // namespace quillbox::oauth
