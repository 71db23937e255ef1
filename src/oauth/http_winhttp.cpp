// HTTPS through WinHTTP. Each wait is cut into 100 ms slices (the asynchronous mode with an event), so a
// call-off is seen within that. A private CA file (popoauthcafile) is checked before the request's body
// is sent: WinHTTP is told to let an unknown root through, and the sending-request callback builds the
// server's chain against the file's certificates alone and calls the request off when it does not lead
// there or the name does not match.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "oauth/http.h"
#include "support/clock.h"

namespace quillbox::oauth {

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string systemWords(DWORD error) {
    char* text = nullptr;
    const HMODULE module = GetModuleHandleA("winhttp.dll");
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       (module ? FORMAT_MESSAGE_FROM_HMODULE : 0) | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   module, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n && text ? std::string(text, n) : "WinHTTP error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return out;
}

// The certificates of a PEM file in a memory store; null when none could be read.
HCERTSTORE storeOfPemFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store) return nullptr;
    int added = 0;
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
        const std::size_t stop = pem.find(end, at);
        if (stop == std::string::npos) break;
        const std::string block = pem.substr(at, stop + end.size() - at);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                  &size, nullptr, nullptr)) {
            continue;
        }
        std::string der(size, '\0');
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                 reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             size, CERT_STORE_ADD_ALWAYS, nullptr)) {
            ++added;
        }
    }
    if (added == 0) {
        CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

// The server's certificate leads to a root of roots and names host.
bool chainsToPrivateRoot(PCCERT_CONTEXT server, HCERTSTORE roots, const std::wstring& host) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    config.hExclusiveRoot = roots;
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine)) return false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool ok = CertGetCertificateChain(engine, server, nullptr, server->hCertStore, &para, 0, nullptr, &chain) != 0;
    if (ok) {
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
        extra.cbSize = sizeof extra;
        extra.dwAuthType = AUTHTYPE_SERVER;
        extra.pwszServerName = const_cast<wchar_t*>(host.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &extra;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
        CertFreeCertificateChain(chain);
    }
    CertFreeCertificateChainEngine(engine);
    return ok;
}

// What the callback and the waiting caller share; lives until the request handle is closed for good.
struct Exchange {
    HANDLE event = nullptr;
    std::atomic<DWORD> lastStatus{0};
    std::atomic<DWORD> error{0};
    std::atomic<bool> certificateRefused{false};
    std::atomic<DWORD> bytesAvailable{0};
    std::atomic<DWORD> bytesRead{0};
    std::atomic<bool> closed{false};
    HCERTSTORE privateRoots = nullptr;
    std::wstring host;
};

void CALLBACK onStatus(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
    auto* x = reinterpret_cast<Exchange*>(context);
    if (x == nullptr) return;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        if (x->privateRoots) {
            PCCERT_CONTEXT cert = nullptr;
            DWORD size = sizeof cert;
            const bool have = WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) != 0;
            const bool ok = have && cert && chainsToPrivateRoot(cert, x->privateRoots, x->host);
            if (cert) CertFreeCertificateContext(cert);
            if (!ok) {
                x->certificateRefused = true;
                // Closing the handle here stops WinHTTP before the body leaves.
                WinHttpCloseHandle(request);
            }
        }
        return;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: x->closed = true; SetEvent(x->event); return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        x->bytesAvailable = infoLength >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: x->bytesRead = infoLength; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        x->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
        break;
    default: break;
    }
    x->lastStatus = status;
    SetEvent(x->event);
}

// Waits for the callback to report the step (or an error) in 100 ms slices; false on an error, the
// deadline or a call-off (why says which).
enum class Waited { done, error, timeout, calledOff };
Waited waitFor(Exchange& x, DWORD wanted, std::int64_t deadline, const HttpOptions& options) {
    for (;;) {
        if (options.calledOff && options.calledOff()) return Waited::calledOff;
        const std::int64_t left = deadline - millisNow();
        if (left <= 0) return Waited::timeout;
        if (WaitForSingleObject(x.event, static_cast<DWORD>(std::min<std::int64_t>(left, 100))) != WAIT_OBJECT_0) continue;
        if (x.closed || x.error != 0 || x.lastStatus == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return Waited::error;
        if (x.lastStatus == wanted) return Waited::done;
    }
}

struct Handles {
    HINTERNET session = nullptr, connection = nullptr, request = nullptr; // the request is closed by hand
    ~Handles() {
        if (connection) WinHttpCloseHandle(connection);
        if (session) WinHttpCloseHandle(session);
    }
};

} // namespace

HttpResult httpPostForm(const std::string& url, const std::string& form, const HttpOptions& options) {
    HttpResult result;
    const std::wstring wideUrl = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideUrl.c_str(), 0, 0, &parts) || parts.nScheme != INTERNET_SCHEME_HTTPS) {
        result.error = "not an https address";
        return result;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    Exchange exchange;
    exchange.host = host;
    exchange.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!options.caFile.empty()) {
        exchange.privateRoots = storeOfPemFile(options.caFile);
        if (!exchange.privateRoots) {
            CloseHandle(exchange.event);
            result.error = "no CA certificate could be read from " + options.caFile;
            return result;
        }
    }
    const std::int64_t deadline = millisNow() + std::max(1, options.timeoutMs);
    Waited waited = Waited::error;
    {
        Handles h;
        h.session = WinHttpOpen(L"Quillbox/1.00", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
        if (h.session) WinHttpSetOption(h.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
        if (h.session) h.connection = WinHttpConnect(h.session, host.c_str(), parts.nPort, 0);
        if (h.connection) {
            h.request = WinHttpOpenRequest(h.connection, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
        }
        if (!h.request) {
            result.error = systemWords(GetLastError());
        } else {
            DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
            WinHttpSetOption(h.request, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
            if (exchange.privateRoots) {
                // The chain is judged in the callback against the file alone; WinHTTP still checks the rest.
                DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
                WinHttpSetOption(h.request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
            }
            WinHttpSetStatusCallback(h.request, onStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
            static const wchar_t headers[] = L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n";
            if (!WinHttpSendRequest(h.request, headers, static_cast<DWORD>(-1L), const_cast<char*>(form.data()),
                                    static_cast<DWORD>(form.size()), static_cast<DWORD>(form.size()),
                                    reinterpret_cast<DWORD_PTR>(&exchange))) {
                result.error = systemWords(GetLastError());
            } else {
                waited = waitFor(exchange, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, deadline, options);
                if (waited == Waited::done) {
                    WinHttpReceiveResponse(h.request, nullptr);
                    waited = waitFor(exchange, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE, deadline, options);
                }
                if (waited == Waited::done) {
                    DWORD code = 0;
                    DWORD size = sizeof code;
                    WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                        WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
                    result.code = static_cast<long>(code);
                    char chunk[4096];
                    while (waited == Waited::done) {
                        WinHttpQueryDataAvailable(h.request, nullptr);
                        waited = waitFor(exchange, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE, deadline, options);
                        if (waited != Waited::done || exchange.bytesAvailable == 0) break;
                        const DWORD want = std::min<DWORD>(exchange.bytesAvailable, sizeof chunk);
                        WinHttpReadData(h.request, chunk, want, nullptr);
                        waited = waitFor(exchange, WINHTTP_CALLBACK_STATUS_READ_COMPLETE, deadline, options);
                        if (waited != Waited::done || exchange.bytesRead == 0) break;
                        result.body.append(chunk, exchange.bytesRead);
                        if (result.body.size() > 1024 * 1024) {
                            waited = Waited::error;
                            exchange.error = ERROR_INVALID_DATA;
                        }
                    }
                }
            }
            // The callback may still run until the handle says it is closing; the exchange must outlive it.
            if (!exchange.closed && !exchange.certificateRefused) WinHttpCloseHandle(h.request);
            for (int i = 0; i < 50 && !exchange.closed; ++i) WaitForSingleObject(exchange.event, 100);
            h.request = nullptr;
        }
    }
    if (exchange.privateRoots) CertCloseStore(exchange.privateRoots, 0);
    CloseHandle(exchange.event);

    switch (waited) {
    case Waited::done: result.status = HttpStatus::answered; break;
    case Waited::calledOff:
        result.status = HttpStatus::calledOff;
        result.body.clear();
        break;
    case Waited::timeout:
        result.body.clear();
        result.error = "no answer within the time limit";
        break;
    case Waited::error:
        result.body.clear();
        if (result.error.empty()) {
            result.error = exchange.certificateRefused ? "the certificate does not lead to popoauthcafile's CA"
                                                       : systemWords(exchange.error);
        }
        break;
    }
    return result;
}

} // namespace quillbox::oauth
