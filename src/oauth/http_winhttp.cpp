// HTTPS through WinHTTP. Each wait is cut into 100 ms slices (the asynchronous mode with an event), so a
// call-off is seen within that. The request's headers go out alone; the server's certificate is judged
// then, and the body (which holds secrets) follows only when it passes: the host name always, by this
// program's rule (subject alternative names only), since the policy check Wine's WinHTTP makes knows no
// address names; with a CA file (popoauthcafile) also the chain, which must end at one of the file's
// certificates, WinHTTP being told to let the unknown root through. Without one WinHTTP judges the chain
// against the system's store.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/certificate_chain_win32.h"
#include "net/certificate_names.h"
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

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The certificates of a PEM file: in a memory store for the chain engine, and as bytes to know its roots by.
struct CaFile {
    HCERTSTORE store = nullptr;
    std::vector<std::string> certificates;
    CaFile() = default;
    CaFile(const CaFile&) = delete;
    CaFile& operator=(const CaFile&) = delete;
    ~CaFile() {
        if (store) CertCloseStore(store, 0);
    }
};

// False when the file cannot be read or holds no certificate.
bool loadCaFile(const std::string& path, CaFile& ca) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    ca.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!ca.store) return false;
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
            CertAddEncodedCertificateToStore(ca.store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             size, CERT_STORE_ADD_ALWAYS, nullptr)) {
            der.resize(size);
            ca.certificates.push_back(std::move(der));
        }
    }
    return !ca.certificates.empty();
}

enum class Refusal { none, unread, notCaFile, chain, expired, name };

std::string refusalWords(Refusal refusal, const std::string& host) {
    switch (refusal) {
    case Refusal::none: break;
    case Refusal::unread: return "the server's certificate could not be read";
    case Refusal::notCaFile: return "the certificate does not lead to popoauthcafile's CA";
    case Refusal::chain: return "the certificate chain is not valid";
    case Refusal::expired: return "the certificate has expired or is not valid yet";
    case Refusal::name: return "the certificate is not for " + host;
    }
    return {};
}

// The server's certificate against the CA file: a chain for server use that ends at one of the file's
// certificates, valid now.
Refusal checkAgainstCaFile(const CERT_CONTEXT& server, const CaFile& ca) {
    const ServerChain built = buildServerChain(server, ca.store);
    if (!built.chain) return Refusal::chain;
    const std::string root = chainRoot(*built.chain);
    const DWORD errors = chainErrors(*built.chain, true);
    if (std::find(ca.certificates.begin(), ca.certificates.end(), root) == ca.certificates.end()) {
        return Refusal::notCaFile;
    }
    if ((errors & ~DWORD{CERT_TRUST_IS_NOT_TIME_VALID}) != 0) return Refusal::chain;
    if (errors != 0) return Refusal::expired;
    return Refusal::none;
}

// What the callback and the waiting caller share; lives until the request handle is closed for good.
struct Exchange {
    HANDLE event = nullptr;
    std::atomic<DWORD> lastStatus{0};
    std::atomic<DWORD> error{0};
    std::atomic<DWORD> bytesAvailable{0};
    std::atomic<DWORD> bytesRead{0};
    std::atomic<DWORD> bytesWritten{0};
    std::atomic<bool> closed{false};
};

// The check WinHTTP is not left to make: the host name always (the policy check Wine has matches no
// address against the certificate's iPAddress names), the chain too with a CA file (null: the system's
// store, which WinHTTP judged). Trust first, then the name, then the dates, as the POP3 connection reports
// them.
Refusal judge(HINTERNET request, const CaFile* ca, const std::string& host) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof(PCCERT_CONTEXT); // the option gives the pointer, which is freed here
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert) return Refusal::unread;
    Refusal refusal = ca ? checkAgainstCaFile(*cert, *ca) : Refusal::none;
    if ((refusal == Refusal::none || refusal == Refusal::expired) &&
        !certificateIsForHost(alternativeNames(*cert), host)) {
        refusal = Refusal::name;
    }
    CertFreeCertificateContext(cert);
    return refusal;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
    auto* x = reinterpret_cast<Exchange*>(context);
    if (x == nullptr) return;
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: x->closed = true; SetEvent(x->event); return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        x->bytesAvailable = infoLength >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: x->bytesRead = infoLength; break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        x->bytesWritten = infoLength >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
        break;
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
        if (WaitForSingleObject(x.event, static_cast<DWORD>(std::min<std::int64_t>(left, 100))) != WAIT_OBJECT_0)
            continue;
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

    CaFile ca;
    if (!options.caFile.empty() && !loadCaFile(options.caFile, ca)) {
        result.error = "no CA certificate could be read from " + options.caFile;
        return result;
    }
    const CaFile* trusted = options.caFile.empty() ? nullptr : &ca;
    Refusal refusal = Refusal::none;
    Exchange exchange;
    exchange.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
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
            // The name is judged here, and with a CA file the chain too; WinHTTP checks the rest.
            DWORD flags = SECURITY_FLAG_IGNORE_CERT_CN_INVALID | (trusted ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0);
            WinHttpSetOption(h.request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
            WinHttpSetStatusCallback(h.request, onStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
            static const wchar_t headers[] =
                L"Content-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\n";
            // The headers go first and the body (which holds secrets) only once the certificate has passed:
            // a handle closed from the callback before the request is sent does not stop Wine's WinHTTP
            // from sending it whole.
            if (!WinHttpSendRequest(h.request, headers, static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0,
                                    static_cast<DWORD>(form.size()), reinterpret_cast<DWORD_PTR>(&exchange))) {
                result.error = systemWords(GetLastError());
            } else {
                waited = waitFor(exchange, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE, deadline, options);
                if (waited == Waited::done) {
                    refusal = judge(h.request, trusted, narrow(host));
                    if (refusal != Refusal::none) waited = Waited::error;
                }
                for (std::size_t sent = 0; waited == Waited::done && sent < form.size();
                     sent += exchange.bytesWritten) {
                    exchange.bytesWritten = 0;
                    exchange.lastStatus = 0; // one write's completion is not the next one's
                    if (!WinHttpWriteData(h.request, form.data() + sent, static_cast<DWORD>(form.size() - sent),
                                          nullptr)) {
                        waited = Waited::error;
                        exchange.error = GetLastError();
                    } else {
                        waited = waitFor(exchange, WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE, deadline, options);
                        if (waited == Waited::done && exchange.bytesWritten == 0) {
                            waited = Waited::error;
                            exchange.error = ERROR_WRITE_FAULT;
                        }
                    }
                }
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
                        if (result.body.size() > std::size_t{1024} * 1024) {
                            waited = Waited::error;
                            exchange.error = ERROR_INVALID_DATA;
                        }
                    }
                }
            }
            // The callback may still run until the handle says it is closing; the exchange must outlive it.
            if (!exchange.closed) WinHttpCloseHandle(h.request);
            for (int i = 0; i < 50 && !exchange.closed; ++i) WaitForSingleObject(exchange.event, 100);
            h.request = nullptr;
        }
    }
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
            result.error = refusal == Refusal::none ? systemWords(exchange.error) : refusalWords(refusal, narrow(host));
        }
        break;
    }
    return result;
}

} // namespace quillbox::oauth
