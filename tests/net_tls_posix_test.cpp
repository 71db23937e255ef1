// TLS over a socket pair against an OpenSSL server thread: the certificate check in every way it can
// end, the fingerprint shown, a stalled or broken handshake, and bytes both ways once secured.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/stream_pair_posix.h"
#include "fixtures/test_certs_posix.h"
#include "net/connection.h"
#include "net/tls.h"

namespace quillbox {
namespace {

using test::CertFiles;
using test::StreamPair;
using test::TestCerts;

enum class Peer { tls, silent, plaintext };

// The server's end: a TLS handshake with the certificate, then "+OK hello" and an echo of one line.
class TlsPeer {
public:
    TlsPeer(StreamPair& pair, const CertFiles& files, Peer behaviour) : pair_(pair) {
        std::signal(SIGPIPE, SIG_IGN); // OpenSSL writes to the socket with write(): a gone client must not end us
        thread_ = std::thread([this, files, behaviour] { serve(files, behaviour); });
    }
    ~TlsPeer() {
        ::shutdown(pair_.peer, SHUT_RDWR); // ends a handshake the client gave up on
        thread_.join();
    }
    const std::string& echoed() const { return echoed_; }

private:
    void serve(const CertFiles& files, Peer behaviour) {
        if (behaviour == Peer::silent) {
            char byte;
            while (::recv(pair_.peer, &byte, 1, 0) > 0) {
            }
            return;
        }
        if (behaviour == Peer::plaintext) {
            pair_.write("+OK I speak no TLS\r\n");
            return;
        }
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, pair_.peer);
        if (SSL_accept(ssl) == 1) {
            SSL_write(ssl, "+OK hello\r\n", 11);
            char chunk[256];
            int got;
            while ((got = SSL_read(ssl, chunk, sizeof chunk)) > 0) {
                echoed_.append(chunk, static_cast<std::size_t>(got));
                if (echoed_.find('\n') != std::string::npos) break;
            }
            SSL_write(ssl, echoed_.data(), static_cast<int>(echoed_.size()));
        }
        ERR_clear_error();
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }

    StreamPair& pair_;
    std::string echoed_;
    std::thread thread_;
};

const std::string host = "pop.quillbox.test";
const std::string hostIp = "127.0.0.5";
const std::string san = "DNS:" + host + ",IP:" + hostIp;

struct CheckCase {
    const char* name;
    const char* kind;     // certificate: good, expired, self
    std::string certSan;
    std::string policyHost;
    bool trustCa;         // popcafile set to the test CA (else the system's store)
    bool pinIt;           // the certificate's own fingerprint pinned
    bool pinOther;        // some other fingerprint pinned
    TlsFailure failure;
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class CertificateCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CertificateCheck, AcceptsOnlyWhatThePolicyTrusts) {
    const CheckCase& c = GetParam();
    TestCerts& certs = TestCerts::get();
    ASSERT_FALSE(certs.caFile().empty()) << "openssl could not make the test CA";
    CertFiles files = certs.make(c.kind, c.certSan);
    ASSERT_TRUE(files.ok());
    const std::string fingerprint = TestCerts::opensslFingerprint(files.cert);
    ASSERT_EQ(fingerprint.size(), 95u);

    TlsPolicy policy{c.policyHost, c.trustCa ? certs.caFile() : "", std::nullopt};
    if (c.pinIt) policy.pin = parseFingerprint(fingerprint);
    if (c.pinOther) policy.pin = Fingerprint{};
    StreamPair pair;
    TlsPeer peer(pair, files, Peer::tls);
    TlsOutcome outcome;
    std::unique_ptr<ByteStream> secured = startTls(std::move(pair.stream), policy, 5000, outcome);

    EXPECT_EQ(outcome.failure, c.failure) << outcome.detail;
    EXPECT_EQ(outcome.fingerprint, fingerprint); // shown whether accepted or not, as openssl prints it
    ASSERT_EQ(secured != nullptr, c.failure == TlsFailure::none);
    if (!secured) return;
    Connection connection(std::move(secured), 5000);
    std::string line;
    ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
    EXPECT_EQ(line, "+OK hello");
    ASSERT_TRUE(connection.send("CAPA\r\n"));
    ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
    EXPECT_EQ(line, "CAPA");
}

INSTANTIATE_TEST_SUITE_P(
    Policies, CertificateCheck,
    ::testing::Values(CheckCase{"TrustedByName", "good", san, host, true, false, false, TlsFailure::none},
                      CheckCase{"TrustedByAddress", "good", san, hostIp, true, false, false, TlsFailure::none},
                      CheckCase{"NameCaseIgnored", "good", san, "POP.Quillbox.TEST", true, false, false, TlsFailure::none},
                      CheckCase{"WildcardOneLabel", "good", "DNS:*.quillbox.test", host, true, false, false, TlsFailure::none},
                      CheckCase{"WildcardNotTwoLabels", "good", "DNS:*.test", host, true, false, false, TlsFailure::wrongName},
                      CheckCase{"OtherName", "good", san, "mail.quillbox.test", true, false, false, TlsFailure::wrongName},
                      CheckCase{"OtherAddress", "good", san, "127.0.0.6", true, false, false, TlsFailure::wrongName},
                      CheckCase{"NameIsNoAddress", "good", "DNS:127.0.0.5", hostIp, true, false, false, TlsFailure::wrongName},
                      CheckCase{"SystemStoreDoesNotKnowTheCa", "good", san, host, false, false, false, TlsFailure::untrusted},
                      CheckCase{"Expired", "expired", san, host, true, false, false, TlsFailure::expired},
                      CheckCase{"SelfSigned", "self", san, host, true, false, false, TlsFailure::untrusted},
                      CheckCase{"SelfSignedPinned", "self", "DNS:elsewhere.test", host, false, true, false, TlsFailure::none},
                      CheckCase{"PinnedExpiredStillPinned", "expired", san, host, false, true, false, TlsFailure::none},
                      CheckCase{"OtherPin", "good", san, host, true, false, true, TlsFailure::wrongPin}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A certificate whose subject names the host but whose alternative names do not (none at all, or
// addresses only) is for no name: the common name is never consulted.
struct CommonNameCase {
    const char* name;
    std::string certSan;
    std::string commonName;
    std::string policyHost;
    friend void PrintTo(const CommonNameCase& c, std::ostream* os) { *os << c.name; }
};

class CommonNameOnly : public ::testing::TestWithParam<CommonNameCase> {};

TEST_P(CommonNameOnly, IsForNoName) {
    const CommonNameCase& c = GetParam();
    TestCerts& certs = TestCerts::get();
    ASSERT_FALSE(certs.caFile().empty()) << "openssl could not make the test CA";
    CertFiles files = certs.make("good", c.certSan, c.commonName);
    ASSERT_TRUE(files.ok());
    StreamPair pair;
    TlsPeer peer(pair, files, Peer::tls);
    TlsOutcome outcome;
    EXPECT_EQ(startTls(std::move(pair.stream), TlsPolicy{c.policyHost, certs.caFile(), std::nullopt}, 5000, outcome),
              nullptr);
    EXPECT_EQ(outcome.failure, TlsFailure::wrongName) << outcome.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, CommonNameOnly,
    ::testing::Values(CommonNameCase{"NoAlternativeNames", "", host, host},
                      CommonNameCase{"AddressesOnly", "IP:" + hostIp, host, host},
                      CommonNameCase{"AddressInTheCommonNameOnly", "", hostIp, hostIp},
                      CommonNameCase{"WildcardCommonName", "IP:" + hostIp, "*.quillbox.test", host}),
    [](const ::testing::TestParamInfo<CommonNameCase>& info) { return std::string(info.param.name); });

TEST(Tls, StalledHandshakeEndsAtTheLimit) {
    StreamPair pair;
    TlsPeer peer(pair, {}, Peer::silent);
    TlsOutcome outcome;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(startTls(std::move(pair.stream), TlsPolicy{host, "", std::nullopt}, 400, outcome), nullptr);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.failure, TlsFailure::silent);
    EXPECT_GE(waited, std::chrono::milliseconds(390));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(Tls, PlaintextPeerAndUnreadableCaFileFail) {
    {
        StreamPair pair;
        TlsPeer peer(pair, {}, Peer::plaintext);
        TlsOutcome outcome;
        EXPECT_EQ(startTls(std::move(pair.stream), TlsPolicy{host, "", std::nullopt}, 2000, outcome), nullptr);
        EXPECT_EQ(outcome.failure, TlsFailure::handshake);
        EXPECT_TRUE(outcome.fingerprint.empty());
    }
    {
        StreamPair pair;
        TlsOutcome outcome;
        EXPECT_EQ(startTls(std::move(pair.stream), TlsPolicy{host, "/nonexistent/ca.pem", std::nullopt}, 2000, outcome),
                  nullptr);
        EXPECT_EQ(outcome.failure, TlsFailure::caFile);
        EXPECT_EQ(pair.sent(), ""); // not even a hello goes out
    }
}

// The set-up made ahead during the connect checks exactly as the one made at the handshake: trusted
// through the CA file it was made for, never through another file's (a set-up for another CA file is not
// used), and an unreadable CA file fails before a hello goes out. Over TLS, bytes sent ahead go out as
// the reply is awaited.
TEST(Tls, SetUpMadeAheadChecksAsTheOneMadeAtTheHandshake) {
    TestCerts& certs = TestCerts::get();
    ASSERT_FALSE(certs.caFile().empty()) << "openssl could not make the test CA";
    CertFiles files = certs.make("good", san);
    ASSERT_TRUE(files.ok());
    const struct {
        const char* name;
        std::string preparedFor;
        std::string caFile;
        TlsFailure failure;
    } cases[] = {
        {"ForItsCaFile", certs.caFile(), certs.caFile(), TlsFailure::none},
        {"ForTheSystemStoreUsedWithTheCaFile", "", certs.caFile(), TlsFailure::none},
        {"ForTheCaFileUsedWithTheSystemStore", certs.caFile(), "", TlsFailure::untrusted},
        {"Unreadable", "/nonexistent/ca.pem", "/nonexistent/ca.pem", TlsFailure::caFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamPair pair;
        std::unique_ptr<TlsPeer> peer;
        if (c.failure != TlsFailure::caFile) peer = std::make_unique<TlsPeer>(pair, files, Peer::tls);
        TlsPolicy policy{host, c.caFile, std::nullopt, prepareTls(c.preparedFor)};
        TlsOutcome outcome;
        std::unique_ptr<ByteStream> secured = startTls(std::move(pair.stream), policy, 5000, outcome);
        EXPECT_EQ(outcome.failure, c.failure) << outcome.detail;
        if (c.failure == TlsFailure::caFile) {
            EXPECT_EQ(pair.sent(), ""); // not even a hello goes out
        }
        if (!secured) continue;
        EXPECT_TRUE(secured->sendsAhead());
        Connection connection(std::move(secured), 5000);
        std::string line;
        ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
        EXPECT_EQ(line, "+OK hello");
        ASSERT_TRUE(connection.sendAhead("CAPA\r\n"));
        ASSERT_EQ(connection.readLine(line, 512), LineRead::line);
        EXPECT_EQ(line, "CAPA");
    }
}

TEST(Fingerprint, TextAndParseRoundTrip) {
    Fingerprint fp{};
    for (std::size_t i = 0; i < fp.size(); ++i) fp[i] = static_cast<std::uint8_t>(i * 8 + 3);
    const std::string text = fingerprintText(fp);
    EXPECT_EQ(text.substr(0, 12), "03:0B:13:1B:");
    EXPECT_EQ(parseFingerprint(text), fp);
    std::string bare;
    for (char ch : text) {
        if (ch != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(parseFingerprint(bare), fp);
    for (const std::string& bad : {std::string(), text.substr(1), text + ":", bare.substr(0, 63) + "g",
                                   bare.substr(0, 30) + ":" + bare.substr(30, 33), text.substr(0, 2) + "-" + text.substr(3)}) {
        EXPECT_FALSE(parseFingerprint(bad)) << bad;
    }
}

// The pin as users bring it: openssl's line, colons, spaces, either case; anything else is no pin.
struct PinCase {
    const char* name;
    std::string text;
    bool accepted;
    friend void PrintTo(const PinCase& c, std::ostream* os) { *os << c.name; }
};

class PinFormat : public ::testing::TestWithParam<PinCase> {};

const std::string pinColons =
    "03:0B:13:1B:23:2B:33:3B:43:4B:53:5B:63:6B:73:7B:83:8B:93:9B:A3:AB:B3:BB:C3:CB:D3:DB:E3:EB:F3:FB";
const std::string pinBare = "030B131B232B333B434B535B636B737B838B939BA3ABB3BBC3CBD3DBE3EBF3FB";
const std::string pinSpaced =
    "03 0B 13 1B 23 2B 33 3B 43 4B 53 5B 63 6B 73 7B 83 8B 93 9B A3 AB B3 BB C3 CB D3 DB E3 EB F3 FB";

std::string lowered(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

TEST_P(PinFormat, IsReadAsTheFingerprintOrRefused) {
    Fingerprint expected{};
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i * 8 + 3);
    const std::optional<Fingerprint> parsed = parseFingerprint(GetParam().text);
    if (GetParam().accepted) {
        EXPECT_EQ(parsed, expected);
    } else {
        EXPECT_FALSE(parsed.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PinFormat,
    ::testing::Values(PinCase{"Colons", pinColons, true}, PinCase{"Bare", pinBare, true},
                      PinCase{"BareLowerCase", lowered(pinBare), true}, PinCase{"Spaces", pinSpaced, true},
                      PinCase{"SpacesAndColonsMixed", pinBare.substr(0, 32) + " : " + pinBare.substr(32), true},
                      PinCase{"OpensslLine", "SHA256 Fingerprint=" + pinColons, true},
                      PinCase{"OpensslLineLowerCase", "sha256 fingerprint=" + lowered(pinColons), true},
                      PinCase{"OpensslLineBare", "Sha256 FINGERPRINT=" + pinBare, true}, PinCase{"Empty", "", false},
                      PinCase{"LabelOnly", "SHA256 Fingerprint=", false},
                      PinCase{"Sha1Length", pinColons.substr(0, 59), false},
                      PinCase{"OneDigitShort", pinBare.substr(1), false}, PinCase{"OneDigitOver", pinBare + "0", false},
                      PinCase{"SeparatorInsideAPair", std::string("0:").append(pinBare, 1), false},
                      PinCase{"LeadingColon", ":" + pinColons, false}, PinCase{"TrailingColon", pinColons + ":", false},
                      PinCase{"NotHex", pinBare.substr(0, 63) + "g", false},
                      PinCase{"Dashes", pinBare.substr(0, 2) + "-" + pinBare.substr(2), false},
                      PinCase{"OtherLabel", "SHA1 Fingerprint=" + pinColons, false},
                      PinCase{"LabelWithoutEquals", "SHA256 Fingerprint " + pinColons, false}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
