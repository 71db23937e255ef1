// TLS through SChannel (SSPI). The security package works on buffers handed to it, and this file moves the
// bytes between them and the stream below, so every wait is that stream's, bounded by its deadline. The
// package is told to leave the certificate alone; it is judged here after the handshake, by CryptoAPI's
// chain for trust and dates and by this program for the host name, which the package's own policy check
// gets wrong under Wine.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS // declares SCH_CREDENTIALS, the structure that can offer TLS 1.3
#include <windows.h>
#include <subauth.h> // UNICODE_STRING, which that structure uses
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "net/address.h"
#include "net/certificate_chain_win32.h"
#include "net/certificate_names.h"
#include "net/tls.h"
#include "net/tls_library.h"
#include "support/clock.h"

namespace quillbox {

namespace {

using Bytes = std::vector<BYTE>;

std::string statusText(const char* call, unsigned long status) {
    char text[96];
    std::snprintf(text, sizeof text, "%s 0x%08lX", call, status);
    return text;
}

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

Bytes encodedBytes(const CERT_CONTEXT& certificate) {
    return Bytes(certificate.pbCertEncoded, certificate.pbCertEncoded + certificate.cbCertEncoded);
}

// The certificates of a PEM file, in a memory store for the chain engine and as bytes to compare roots with.
struct CaFile {
    CertificateStorePtr store;
    std::vector<std::string> certificates;
};

bool loadCaFile(const std::string& path, CaFile& ca, std::string& detail) {
    std::ifstream file(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.is_open() || file.bad()) {
        detail = "the CA file cannot be read";
        return false;
    }
    ca.store.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!ca.store) {
        detail = statusText("CertOpenStore", GetLastError());
        return false;
    }
    static const std::string begin = "-----BEGIN CERTIFICATE-----";
    static const std::string end = "-----END CERTIFICATE-----";
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        std::size_t stop = text.find(end, at + begin.size());
        if (stop == std::string::npos) {
            detail = "a certificate in the CA file has no end line";
            return false;
        }
        stop += end.size();
        const DWORD length = static_cast<DWORD>(stop - at);
        DWORD size = 0;
        Bytes der;
        bool decoded = CryptStringToBinaryA(text.data() + at, length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                            nullptr, nullptr) != 0;
        if (decoded) {
            der.resize(size);
            decoded = CryptStringToBinaryA(text.data() + at, length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                           nullptr, nullptr) != 0;
            der.resize(size);
        }
        if (!decoded || !CertAddEncodedCertificateToStore(ca.store.get(), X509_ASN_ENCODING, der.data(), size,
                                                          CERT_STORE_ADD_ALWAYS, nullptr)) {
            detail = statusText("a certificate in the CA file cannot be decoded:", GetLastError());
            return false;
        }
        ca.certificates.emplace_back(der.begin(), der.end());
        at = stop;
    }
    if (ca.certificates.empty()) {
        detail = "no certificate in the CA file";
        return false;
    }
    return true;
}

constexpr unsigned long requestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                       ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                       ISC_REQ_MANUAL_CRED_VALIDATION;
constexpr DWORD credentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
constexpr DWORD belowTls12 = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
// A handshake record or a TLS record is far smaller; a peer that makes this much wait is broken.
constexpr std::size_t maxPending = 256 * 1024;
constexpr std::size_t pullSize = 16 * 1024 + 512;
constexpr unsigned char alertContentType = 21; // the first byte of a TLS record that carries an alert
constexpr unsigned maxRecordLength = 16384 + 2048; // the longest record body TLS allows

class SchannelStream final : public TlsLibraryStream {
public:
    explicit SchannelStream(std::unique_ptr<ByteStream> lower) : lower_(std::move(lower)) {
        SecInvalidateHandle(&credentials_);
        SecInvalidateHandle(&context_);
    }
    ~SchannelStream() override {
        if (haveContext_) DeleteSecurityContext(&context_);
        if (haveCredentials_) FreeCredentialsHandle(&credentials_);
    }
    SchannelStream(const SchannelStream&) = delete;
    SchannelStream& operator=(const SchannelStream&) = delete;

    bool setUp(const TlsPolicy& policy, TlsOutcome& outcome) override {
        if (!policy.caFile.empty() && !loadCaFile(policy.caFile, ca_, outcome.detail)) {
            outcome.failure = TlsFailure::caFile;
            return false;
        }
        // The one parse of popserver that the connect used: a name goes out as SNI, an address never.
        const HostForm form = parseHost(policy.host);
        if (!form.isAddress()) target_ = form.name;
        SECURITY_STATUS status = acquireCredentials();
        if (status != SEC_E_OK)
            return fail(outcome, TlsFailure::handshake, statusText("AcquireCredentialsHandle", status));
        haveCredentials_ = true;
        return true;
    }

    bool handshake(Deadline deadline, TlsOutcome& outcome) override {
        const Negotiation result = negotiate(deadline);
        if (result.io == IoStatus::timedOut) return fail(outcome, TlsFailure::silent, "");
        if (result.io == IoStatus::calledOff) return fail(outcome, TlsFailure::calledOff, "");
        if (result.io != IoStatus::done)
            return fail(outcome, TlsFailure::handshake, "the server closed the connection");
        if (result.status != SEC_E_OK) {
            return fail(outcome, TlsFailure::handshake, statusText("InitializeSecurityContext", result.status));
        }
        // The credentials already refuse older versions; this holds even where a system ignores that.
        SecPkgContext_ConnectionInfo connection{};
        if (QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &connection) == SEC_E_OK &&
            (connection.dwProtocol & belowTls12) != 0) {
            return fail(outcome, TlsFailure::handshake, statusText("protocol below TLS 1.2:", connection.dwProtocol));
        }
        SECURITY_STATUS status = QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
        if (status != SEC_E_OK)
            return fail(outcome, TlsFailure::handshake, statusText("QueryContextAttributes", status));
        record_.resize(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
        return true;
    }

    std::string peerCertificate() override {
        CertificatePtr certificate = peerCertificateContext();
        if (!certificate) return {};
        accepted_ = encodedBytes(*certificate);
        return std::string(reinterpret_cast<const char*>(accepted_.data()), accepted_.size());
    }

    TlsFailure judgeChainAndName(const TlsPolicy& policy, std::string& detail) override {
        CertificatePtr certificate = peerCertificateContext();
        if (!certificate) {
            detail = "no certificate";
            return TlsFailure::untrusted;
        }
        // Trust first, then the name, then the dates.
        const ServerChain built = buildServerChain(*certificate, ca_.store.get());
        if (!built.chain) {
            detail = statusText(built.failedCall, built.error);
            return TlsFailure::untrusted;
        }
        if (!policy.caFile.empty() && !endsAtCaFile(*built.chain)) {
            detail = "the chain does not end at a certificate of the CA file";
            return TlsFailure::untrusted;
        }
        const DWORD status = chainErrors(*built.chain, !policy.caFile.empty());
        if ((status & ~DWORD{CERT_TRUST_IS_NOT_TIME_VALID}) != 0) {
            detail = statusText("certificate chain status", status);
            return TlsFailure::untrusted;
        }
        if (!certificateIsForHost(alternativeNames(*certificate), policy.host)) {
            detail = "no subject alternative name of the certificate is the host";
            return TlsFailure::wrongName;
        }
        if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
            detail = statusText("certificate chain status", status);
            return TlsFailure::expired;
        }
        return TlsFailure::none;
    }

    IoResult receive(char* into, std::size_t room, Deadline deadline) override {
        for (;;) {
            if (plainStart_ < plain_.size()) {
                const std::size_t count = std::min(room, plain_.size() - plainStart_);
                std::memcpy(into, plain_.data() + plainStart_, count);
                plainStart_ += count;
                if (plainStart_ == plain_.size()) {
                    plain_.clear();
                    plainStart_ = 0;
                }
                return {IoStatus::done, count};
            }
            if (ended_ != IoStatus::done) return {ended_, 0};
            IoStatus step = incoming_.empty() ? pull(deadline) : unwrap(deadline);
            if (step != IoStatus::done) return {step, 0};
        }
    }

    void watch(const WaitHook& hook) override { lower_->watch(hook); }

    IoResult send(const char* bytes, std::size_t size, Deadline deadline) override {
        if (ended_ == IoStatus::failed) return {IoStatus::failed, 0};
        std::size_t sent = 0;
        while (sent < size) {
            const unsigned long chunk =
                static_cast<unsigned long>(std::min<std::size_t>(size - sent, sizes_.cbMaximumMessage));
            char* header = record_.data();
            char* data = header + sizes_.cbHeader;
            std::memcpy(data, bytes + sent, chunk);
            SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, header},
                                    {chunk, SECBUFFER_DATA, data},
                                    {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, data + chunk},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
            if (EncryptMessage(&context_, 0, &message, 0) != SEC_E_OK) return {IoStatus::failed, 0};
            const std::size_t total = buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            IoResult out = lower_->send(header, total, deadline);
            if (out.status != IoStatus::done) return {out.status, 0};
            sent += chunk;
        }
        return {IoStatus::done, sent};
    }

private:
    struct Negotiation {
        SECURITY_STATUS status = SEC_E_INTERNAL_ERROR;
        IoStatus io = IoStatus::done; // not done: the stream below ended the negotiation
    };

    bool fail(TlsOutcome& outcome, TlsFailure failure, std::string detail) {
        outcome.failure = failure;
        outcome.detail = std::move(detail);
        return false;
    }

    SECURITY_STATUS acquireCredentials() {
        // The newer structure is the one that can offer TLS 1.3. Systems that do not know it, and those that
        // take it but keep the older versions on (Wine 8), get the older one, with TLS 1.2 alone.
        TLS_PARAMETERS parameters{};
        parameters.grbitDisabledProtocols = belowTls12;
        SCH_CREDENTIALS modern{};
        modern.dwVersion = SCH_CREDENTIALS_VERSION;
        modern.dwFlags = credentialFlags;
        modern.cTlsParameters = 1;
        modern.pTlsParameters = &parameters;
        SECURITY_STATUS status = acquire(&modern);
        if (status == SEC_E_OK) {
            SecPkgCred_SupportedProtocols allowed{};
            if (QueryCredentialsAttributesA(&credentials_, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &allowed) != SEC_E_OK ||
                (allowed.grbitProtocol & belowTls12) == 0) {
                return status;
            }
            FreeCredentialsHandle(&credentials_);
        }
        SCHANNEL_CRED older{};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.dwFlags = credentialFlags;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        return acquire(&older);
    }

    SECURITY_STATUS acquire(void* authData) {
        static char package[] = UNISP_NAME_A;
        return AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, authData, nullptr, nullptr,
                                         &credentials_, nullptr);
    }

    // InitializeSecurityContext until the context is complete, on the bytes waiting in incoming_ and more
    // from the stream below as it asks; its tokens go to the server. Whatever follows the last handshake
    // record stays in incoming_. Serves the handshake and the server's later handshake messages alike.
    Negotiation negotiate(Deadline deadline) {
        bool credentialsAsked = false;
        for (;;) {
            const bool first = !haveContext_;
            SecBuffer input[2] = {{static_cast<unsigned long>(incoming_.size()), SECBUFFER_TOKEN, incoming_.data()},
                                  {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc inputs{SECBUFFER_VERSION, 2, input};
            SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
            SecBufferDesc outputs{SECBUFFER_VERSION, 1, output};
            unsigned long attributes = 0;
            SEC_CHAR* target = target_.empty() ? nullptr : target_.data();
            SECURITY_STATUS status =
                InitializeSecurityContextA(&credentials_, first ? nullptr : &context_, target, requestFlags, 0, 0,
                                           first ? nullptr : &inputs, 0, &context_, &outputs, &attributes, nullptr);
            if (first && !FAILED(status)) haveContext_ = true;
            std::string token;
            if (output[0].pvBuffer != nullptr) {
                token.assign(static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer);
                FreeContextBuffer(output[0].pvBuffer);
            }
            if (!token.empty()) {
                // On a failure the token is the alert that tells the server why; its fate does not matter.
                IoResult sent = lower_->send(token.data(), token.size(), deadline);
                if (sent.status != IoStatus::done && !FAILED(status)) return {status, sent.status};
            }
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                if (!recordCanStart()) return {SEC_E_ILLEGAL_MESSAGE, IoStatus::done};
                IoStatus pulled = pull(deadline);
                if (pulled != IoStatus::done) return {status, pulled};
                continue;
            }
            if (status == SEC_I_INCOMPLETE_CREDENTIALS && !credentialsAsked) {
                credentialsAsked = true; // the server asks for a client certificate: go on without one
                continue;
            }
            if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return {status, IoStatus::done};
            keepExtra(first ? 0 : input[1].BufferType == SECBUFFER_EXTRA ? input[1].cbBuffer : 0);
            if (status == SEC_E_OK) return {status, IoStatus::done};
            if (incoming_.empty()) {
                IoStatus pulled = pull(deadline);
                if (pulled != IoStatus::done) return {status, pulled};
            }
        }
    }

    // Keeps the last count bytes of incoming_, which the package left unread.
    void keepExtra(std::size_t count) {
        count = std::min(count, incoming_.size());
        incoming_.erase(incoming_.begin(), incoming_.end() - static_cast<std::ptrdiff_t>(count));
    }

    // Whether incoming_, which always starts at a record, can be the start of a TLS record. Wine's package
    // waits for the rest of anything at all (a plain "+OK" reads as a record of 18 KiB), so bytes that
    // are no TLS would otherwise be met with a wait to the deadline instead of a failure.
    bool recordCanStart() const {
        const std::size_t have = incoming_.size();
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(incoming_[i]); };
        if (have >= 1 && (byte(0) < 20 || byte(0) > 23)) return false; // change_cipher_spec .. application_data
        if (have >= 2 && byte(1) != 3) return false;                       // SSL 3 and every TLS version
        if (have >= 5 && byte(3) * 256u + byte(4) > maxRecordLength) return false;
        return true;
    }

    // One receive from the stream below, added to incoming_.
    IoStatus pull(Deadline deadline) {
        if (incoming_.size() > maxPending) return IoStatus::failed;
        const std::size_t had = incoming_.size();
        incoming_.resize(had + pullSize);
        IoResult got = lower_->receive(incoming_.data() + had, pullSize, deadline);
        incoming_.resize(had + (got.status == IoStatus::done ? got.count : 0));
        return got.status;
    }

    // Decrypts the first record of incoming_ into plain_, or reads more when it is incomplete. done when
    // the stream can go on (with or without new plain bytes); closed once the server has said it is done.
    IoStatus unwrap(Deadline deadline) {
        SecBuffer buffers[4] = {{static_cast<unsigned long>(incoming_.size()), SECBUFFER_DATA, incoming_.data()},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr},
                                {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
        const bool alertRecord = static_cast<unsigned char>(incoming_[0]) == alertContentType;
        SECURITY_STATUS status = DecryptMessage(&context_, &message, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE && recordCanStart()) return pull(deadline);
        if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
            ended_ = IoStatus::failed;
            return ended_;
        }
        std::size_t extra = 0;
        std::size_t data = 0;
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
                const char* bytes = static_cast<const char*>(buffer.pvBuffer);
                plain_.insert(plain_.end(), bytes, bytes + buffer.cbBuffer);
                data += buffer.cbBuffer;
            } else if (buffer.BufferType == SECBUFFER_EXTRA) {
                extra = buffer.cbBuffer;
            }
        }
        keepExtra(extra);
        // The server's close_notify. Wine 8 reports it as an empty record, not as an expired context; an
        // alert record (its type stands in clear before TLS 1.3) that yields nothing can only end the stream.
        if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && data == 0 && alertRecord)) {
            ended_ = IoStatus::closed;
        } else if (status == SEC_I_RENEGOTIATE) {
            // Handshake messages after the handshake (a TLS 1.3 ticket or key update, a TLS 1.2
            // renegotiation): the context takes them, and a renegotiation must not bring another certificate.
            Negotiation result = negotiate(deadline);
            if (result.io != IoStatus::done) {
                ended_ = result.io == IoStatus::closed ? IoStatus::closed : IoStatus::failed; // half a handshake
                return result.io;
            }
            if (result.status != SEC_E_OK) {
                ended_ = IoStatus::failed;
                return ended_;
            }
            CertificatePtr now = peerCertificateContext();
            if (now && encodedBytes(*now) != accepted_) {
                ended_ = IoStatus::failed;
                return ended_;
            }
        }
        return IoStatus::done;
    }

    CertificatePtr peerCertificateContext() {
        const CERT_CONTEXT* certificate = nullptr;
        if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK)
            return nullptr;
        return CertificatePtr(certificate);
    }

    // A chain without a root ends nowhere: the CA file holds no empty certificate.
    bool endsAtCaFile(const CERT_CHAIN_CONTEXT& chain) const {
        const std::string root = chainRoot(chain);
        return std::find(ca_.certificates.begin(), ca_.certificates.end(), root) != ca_.certificates.end();
    }

    std::unique_ptr<ByteStream> lower_;
    CredHandle credentials_;
    CtxtHandle context_;
    bool haveCredentials_ = false;
    bool haveContext_ = false;
    std::string target_;
    CaFile ca_;
    Bytes accepted_;                       // the certificate the check passed
    SecPkgContext_StreamSizes sizes_{};
    std::vector<char> incoming_;           // bytes from the server not yet taken by the package
    std::vector<char> plain_;              // decrypted bytes not yet handed out, from plainStart_
    std::size_t plainStart_ = 0;
    std::vector<char> record_;             // one outgoing record: header, data, trailer
    IoStatus ended_ = IoStatus::done;      // closed or failed once the TLS stream has ended
};

} // namespace

// SChannel's credentials are acquired per handshake and cost little: nothing is made ahead.
struct PreparedTls {};

std::shared_ptr<PreparedTls> prepareTls(const std::string& /*caFile*/) { return nullptr; }

std::unique_ptr<TlsLibraryStream> makeTlsLibraryStream(std::unique_ptr<ByteStream> lower) {
    return std::make_unique<SchannelStream>(std::move(lower));
}

} // namespace quillbox
