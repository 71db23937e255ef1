// HTTPS for OAuth2's endpoints: one form POST at a time, the server's certificate verified, every wait
// bounded and the caller able to call it off. One file per library implements it (http_curl.cpp on
// Linux, http_winhttp.cpp on Win32).
#pragma once

#include <functional>
#include <string>

namespace quillbox::oauth {

struct HttpOptions {
    // A PEM file of CA certificates trusted in place of the system's store; empty: the system's store.
    std::string caFile;
    // The longest the whole exchange may take, connect included.
    int timeoutMs = 30000;
    // Asked at least every 100 ms while the exchange waits; true ends it at once (Escape).
    std::function<bool()> calledOff;
};

enum class HttpStatus {
    answered,  // the server sent a reply: see code and body
    calledOff, // calledOff said so before a reply came
    failed,    // no reply: the address, the connection, TLS (the certificate) or the time ran out
};

struct HttpResult {
    HttpStatus status = HttpStatus::failed;
    long code = 0;     // the HTTP status when answered
    std::string body;  // the reply's body when answered
    std::string error; // the library's words when failed; never holds the request's body
};

// POSTs an application/x-www-form-urlencoded body to an https:// address and reads the reply. Only
// https is spoken, TLS 1.2 at least, redirects are not followed; the body (which holds secrets) never
// reaches a log or the error text.
HttpResult httpPostForm(const std::string& url, const std::string& form, const HttpOptions& options);

} // namespace quillbox::oauth
