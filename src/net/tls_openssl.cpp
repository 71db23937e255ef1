// TLS through OpenSSL. The library works on two memory buffers and this file moves the bytes between them
// and the stream below, so every wait is the lower stream's, bounded by its deadline.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "net/address.h"
#include "net/tls.h"
#include "net/tls_library.h"
#include "support/clock.h"

namespace quillbox {

namespace {

struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    void operator()(X509* cert) const { X509_free(cert); }
};

// The library's own words for its last error, and the queue emptied so nothing stale reaches a later call.
std::string libraryError() {
    unsigned long code = ERR_get_error();
    std::string words;
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        words = text;
    }
    ERR_clear_error();
    return words;
}

// The client context for a CA file (or the system's store), or why it could not be made.
struct Context {
    std::unique_ptr<SSL_CTX, SslDeleter> ctx;
    TlsFailure failure = TlsFailure::handshake;
    std::string detail;
};

Context makeContext(const std::string& caFile) {
    ERR_clear_error();
    Context made;
    made.ctx.reset(SSL_CTX_new(TLS_client_method()));
    if (!made.ctx || SSL_CTX_set_min_proto_version(made.ctx.get(), TLS1_2_VERSION) != 1) {
        made.detail = libraryError();
        made.ctx.reset();
        return made;
    }
    if (!caFile.empty()) {
        if (SSL_CTX_load_verify_locations(made.ctx.get(), caFile.c_str(), nullptr) != 1) {
            made.failure = TlsFailure::caFile;
            made.detail = libraryError();
            made.ctx.reset();
            return made;
        }
    } else {
        SSL_CTX_set_default_verify_paths(made.ctx.get());
    }
    // The handshake runs to its end whatever the chain's verdict, which is judged afterwards, so the
    // user is shown the fingerprint of a refused certificate; nothing is sent before that judgement.
    SSL_CTX_set_verify(made.ctx.get(), SSL_VERIFY_NONE, nullptr);
    return made;
}

} // namespace

struct PreparedTls {
    std::string caFile;
    std::future<Context> context;
};

std::shared_ptr<PreparedTls> prepareTls(const std::string& caFile) {
    auto prepared = std::make_shared<PreparedTls>();
    prepared->caFile = caFile;
    prepared->context = std::async(std::launch::async, makeContext, caFile);
    return prepared;
}

namespace {

class OpenSslStream final : public TlsLibraryStream {
public:
    explicit OpenSslStream(std::unique_ptr<ByteStream> lower) : lower_(std::move(lower)) {}

    bool setUp(const TlsPolicy& policy, TlsOutcome& outcome) override {
        // The context made during the connect when there is one for this CA file, else made now.
        Context made = policy.prepared && policy.prepared->caFile == policy.caFile && policy.prepared->context.valid()
                           ? policy.prepared->context.get()
                           : makeContext(policy.caFile);
        if (!made.ctx) {
            outcome.failure = made.failure;
            outcome.detail = made.detail;
            return false;
        }
        ctx_ = std::move(made.ctx);
        ssl_.reset(SSL_new(ctx_.get()));
        if (!ssl_) {
            outcome.detail = libraryError();
            return false;
        }
        // A name that cannot be set would leave the certificate's name unchecked: that fails instead.
        // Alternative names only, as SChannel's check here: a subject's common name is no name the
        // certificate was issued for.
        SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        // The one parse of popserver that the connect used: an address is checked as those bytes and
        // never sent as SNI, a name both checked and sent.
        const HostForm form = parseHost(policy.host);
        bool named = false;
        if (form.literal) {
            named = X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl_.get()), form.literal->bytes.data(),
                                              form.literal->size()) == 1;
        } else {
            named = form.name.find('\0') == std::string::npos && SSL_set1_host(ssl_.get(), form.name.c_str()) == 1 &&
                    SSL_set_tlsext_host_name(ssl_.get(), form.name.c_str()) == 1;
        }
        if (!named) {
            outcome.failure = TlsFailure::wrongName;
            outcome.detail = "the server's name cannot be checked: " + libraryError();
            return false;
        }
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        if (in == nullptr || out == nullptr) {
            BIO_free(in);
            BIO_free(out);
            return false;
        }
        BIO_set_mem_eof_return(in, -1); // an empty input buffer means "more to come", not the end
        SSL_set_bio(ssl_.get(), in, out);
        in_ = in;
        out_ = out;
        SSL_set_connect_state(ssl_.get());
        return true;
    }

    bool handshake(Deadline deadline, TlsOutcome& outcome) override {
        for (;;) {
            int result = SSL_do_handshake(ssl_.get());
            IoStatus flushed = flush(deadline);
            if (result == 1 && flushed == IoStatus::done) return true;
            if (flushed == IoStatus::timedOut) return fail(outcome, TlsFailure::silent, "");
            if (flushed == IoStatus::calledOff) return fail(outcome, TlsFailure::calledOff, "");
            if (flushed != IoStatus::done) return fail(outcome, TlsFailure::handshake, "the server closed the connection");
            int error = SSL_get_error(ssl_.get(), result);
            if (error != SSL_ERROR_WANT_READ) return fail(outcome, TlsFailure::handshake, libraryError());
            IoStatus pulled = pull(deadline);
            if (pulled == IoStatus::timedOut) return fail(outcome, TlsFailure::silent, "");
            if (pulled == IoStatus::calledOff) return fail(outcome, TlsFailure::calledOff, "");
            if (pulled != IoStatus::done) return fail(outcome, TlsFailure::handshake, "the server closed the connection");
        }
    }

    std::string peerCertificate() override {
        std::unique_ptr<X509, SslDeleter> cert(SSL_get1_peer_certificate(ssl_.get()));
        if (!cert) return {};
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert.get(), &der);
        if (length <= 0) return {};
        std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
        return bytes;
    }

    TlsFailure judgeChainAndName(const TlsPolicy&, std::string& detail) override {
        // The chain was verified during the handshake, the name with it (setUp gave the name or address).
        const long verdict = SSL_get_verify_result(ssl_.get());
        if (verdict == X509_V_OK) return TlsFailure::none;
        detail = X509_verify_cert_error_string(verdict);
        if (verdict == X509_V_ERR_CERT_HAS_EXPIRED || verdict == X509_V_ERR_CERT_NOT_YET_VALID) {
            return TlsFailure::expired;
        }
        if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            return TlsFailure::wrongName;
        }
        return TlsFailure::untrusted;
    }

    IoResult receive(char* into, std::size_t room, Deadline deadline) override {
        const int want = static_cast<int>(std::min<std::size_t>(room, 1 << 20));
        for (;;) {
            int got = SSL_read(ssl_.get(), into, want);
            if (got > 0) return {IoStatus::done, static_cast<std::size_t>(got)};
            int error = SSL_get_error(ssl_.get(), got);
            IoStatus flushed = flush(deadline); // a key update may have queued a record for the server
            if (flushed != IoStatus::done) return {flushed, 0};
            if (error == SSL_ERROR_ZERO_RETURN) return {IoStatus::closed, 0};
            if (error != SSL_ERROR_WANT_READ) {
                ERR_clear_error();
                return {IoStatus::failed, 0};
            }
            IoStatus pulled = pull(deadline);
            if (pulled != IoStatus::done) return {pulled, 0};
        }
    }

    IoResult send(const char* bytes, std::size_t size, Deadline deadline) override {
        return write(bytes, size, deadline, false);
    }

    IoResult sendAhead(const char* bytes, std::size_t size, Deadline deadline) override {
        // The library writes its records into memory, which never waits; the stream below takes them ahead.
        return write(bytes, size, deadline, lower_->sendsAhead());
    }

    bool sendsAhead() const override { return lower_->sendsAhead(); }
    bool sendsAtOnce() const override { return lower_->sendsAtOnce(); }
    void watch(const WaitHook& hook) override { lower_->watch(hook); }

private:
    bool fail(TlsOutcome& outcome, TlsFailure failure, std::string detail) {
        outcome.failure = failure;
        outcome.detail = std::move(detail);
        return false;
    }

    // Hands bytes to the library a record at a time, each record sent on (or sent ahead) at once.
    IoResult write(const char* bytes, std::size_t size, Deadline deadline, bool ahead) {
        std::size_t sent = 0;
        while (sent < size) {
            const int chunk = static_cast<int>(std::min<std::size_t>(size - sent, 1 << 14));
            const int put = SSL_write(ssl_.get(), bytes + sent, chunk);
            if (put <= 0) {
                ERR_clear_error();
                return {IoStatus::failed, sent};
            }
            sent += static_cast<std::size_t>(put);
            const IoStatus flushed = flush(deadline, ahead);
            if (flushed != IoStatus::done) return {flushed, sent};
        }
        return {IoStatus::done, sent};
    }

    // Sends what the library has queued for the server (ahead: without waiting for room).
    IoStatus flush(Deadline deadline, bool ahead = false) {
        char chunk[16384];
        while (BIO_ctrl_pending(out_) > 0) {
            int n = BIO_read(out_, chunk, sizeof chunk);
            if (n <= 0) break;
            const IoResult sent = ahead ? lower_->sendAhead(chunk, static_cast<std::size_t>(n), deadline)
                                        : lower_->send(chunk, static_cast<std::size_t>(n), deadline);
            if (sent.status != IoStatus::done) return sent.status;
        }
        return IoStatus::done;
    }

    // One receive from the server into the library's input.
    IoStatus pull(Deadline deadline) {
        char chunk[16384];
        IoResult got = lower_->receive(chunk, sizeof chunk, deadline);
        if (got.status != IoStatus::done) return got.status;
        if (BIO_write(in_, chunk, static_cast<int>(got.count)) != static_cast<int>(got.count)) return IoStatus::failed;
        return IoStatus::done;
    }

    std::unique_ptr<ByteStream> lower_;
    std::unique_ptr<SSL_CTX, SslDeleter> ctx_;
    std::unique_ptr<SSL, SslDeleter> ssl_; // owns in_ and out_
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
};

} // namespace

std::unique_ptr<TlsLibraryStream> makeTlsLibraryStream(std::unique_ptr<ByteStream> lower) {
    ERR_clear_error();
    return std::make_unique<OpenSslStream>(std::move(lower));
}

} // namespace quillbox
