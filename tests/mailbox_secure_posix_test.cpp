// Securing the dialogue, as popsecurity asks, against the scripted server speaking STLS or POP3S: what
// goes over the wire before the handshake, every way the certificate check ends, and the failure screens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "fixtures/test_certs_posix.h"
#include "mailbox/browser.h"
#include "mailbox/delete_all.h"
#include "mailbox_harness.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
using test::TestCerts;
using test::TlsMode;
using Commands = std::vector<std::string>;

enum class Pin { none, own, other };
enum class Operation { view, deleteAll };

struct SecureCase {
    const char* name;
    PopSecurity security;
    TlsMode server;
    const char* certKind;     // good, expired, self
    bool certForAnotherHost;
    bool trustCa;             // popcafile is the test CA
    Pin pin;
    std::optional<Reply> stlsReply; // the reply to STLS (to CAPA when the server has no TLS)
    std::string reason;       // empty: the fetch goes through
    Commands commands;        // what the server received
    int commandsBeforeTls;    // -1: no handshake
    friend void PrintTo(const SecureCase& c, std::ostream* os) { *os << c.name; }
};

// A fingerprint as openssl prints it, without its colons: as the refusal screen shows it.
std::string digitsOf(std::string fingerprint) {
    std::erase(fingerprint, ':');
    return fingerprint;
}
const std::string plainTextWarning =
    "Warning!  Logging in without TLS: the server offers no STLS, so the password goes in plain text.";

class Securing : public test::MailboxHarness, public ::testing::WithParamInterface<SecureCase> {};

TEST_P(Securing, SecuresAsAskedOrStopsBeforeTheLogin) {
    const SecureCase& c = GetParam();
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    TestCerts& certs = TestCerts::get();
    const std::string san = c.certForAnotherHost ? "DNS:pop.quillbox.test,IP:127.0.0.1" : "IP:" + server.host();
    test::CertFiles files = certs.make(c.certKind, san);
    ASSERT_TRUE(files.ok());
    if (c.server != TlsMode::off) {
        ASSERT_TRUE(server.useTls(c.server, files.cert, files.key));
    }
    if (c.stlsReply) server.setReply(c.server == TlsMode::off ? "CAPA" : "STLS", *c.stlsReply);
    const std::string fingerprint = TestCerts::opensslFingerprint(files.cert);

    useServer(server);
    MailboxSettings& settings = mailboxSettings();
    settings.popsecurity = c.security;
    // useServer set the scripted server's own port: POP3S is spoken there too
    settings.timeout = 2;
    if (c.trustCa) settings.popcafile = ShortText(certs.caFile());
    if (c.pin == Pin::own) settings.poptlsfingerprint = parseFingerprint(fingerprint);
    if (c.pin == Pin::other) settings.poptlsfingerprint = Fingerprint{};
    if (!c.reason.empty()) console->keys("\r");

    std::int32_t count = 0;
    const bool fetched = fetchMessageCopies(marks, count);

    EXPECT_EQ(fetched, c.reason.empty()) << screenRows();
    ASSERT_TRUE(server.waitForEnd(0, 5000)) << "the link was left open";
    // A server that stalls the handshake records the client's hello as lines of bytes: left out here.
    Commands received;
    for (const std::string& line : server.commands(0)) {
        bool text = true;
        for (unsigned char b : line) text = text && b >= 0x20 && b < 0x7F;
        if (text) received.push_back(line);
    }
    EXPECT_EQ(received, c.commands);
    EXPECT_EQ(server.commandsBeforeTls(0), c.commandsBeforeTls);
    std::vector<std::string> log = logMessages();
    if (c.reason.empty()) {
        EXPECT_EQ(count, 1);
        // A plain-text login under auto leaves its line each time; none under none, and none over TLS.
        const bool plainUnderAuto = c.security == PopSecurity::automatic && c.commandsBeforeTls < 0;
        EXPECT_EQ(log, plainUnderAuto ? std::vector<std::string>{plainTextWarning} : std::vector<std::string>{});
    } else {
        EXPECT_EQ(rowText(1).substr(0, 30), "Can NOT secure the connection.");
        EXPECT_EQ(rowText(3).substr(0, c.reason.size()), c.reason);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].substr(0, 8 + c.reason.size()), "ERROR!  " + c.reason);
        // The certificate's fingerprint, when one came, so the user can check it and pin it.
        const bool certificateCame = c.commandsBeforeTls >= 0 || log[0].find("SHA-256") != std::string::npos;
        if (certificateCame) {
            EXPECT_EQ(rowText(5), digitsOf(fingerprint) + std::string(16, ' ')); // one value on one line
            EXPECT_NE(log[0].find("SHA-256 " + fingerprint), std::string::npos);
        }
    }
    EXPECT_EQ(screenRows().find("secret"), std::string::npos);
    for (const std::string& entry : log) EXPECT_EQ(entry.find("secret"), std::string::npos);
}

const Commands fetch = {"USER joe", "PASS secret", "STAT", "UIDL", "LIST 1", "TOP 1 7", "QUIT"};
Commands after(Commands first, const Commands& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}
// After the handshake the capabilities are asked again, over TLS; under starttls STLS goes first, without
// CAPA, which only auto needs to learn whether STLS is offered.
const Commands upgraded = after({"CAPA", "STLS", "CAPA"}, fetch);
const Commands upgradedAtOnce = after({"STLS", "CAPA"}, fetch);

INSTANTIATE_TEST_SUITE_P(
    Modes, Securing,
    ::testing::Values(
        SecureCase{"TlsFromTheFirstByte", PopSecurity::tls, TlsMode::implicit, "good", false, true, Pin::none,
                   std::nullopt, "", after({"CAPA"}, fetch), 0},
        SecureCase{"StartTls", PopSecurity::starttls, TlsMode::stls, "good", false, true, Pin::none, std::nullopt,
                   "", upgradedAtOnce, 1},
        SecureCase{"AutoUpgradesBeforeUser", PopSecurity::automatic, TlsMode::stls, "good", false, true, Pin::none,
                   std::nullopt, "", upgraded, 2},
        SecureCase{"AutoWithoutStlsStaysPlain", PopSecurity::automatic, TlsMode::off, "good", false, true,
                   Pin::none, std::nullopt, "", after({"CAPA"}, fetch), -1},
        // A server that knows no CAPA: asked once, then plain POP3 (the scripted reply goes to CAPA here).
        SecureCase{"AutoCapaRefusedStaysPlain", PopSecurity::automatic, TlsMode::off, "good", false, true,
                   Pin::none, Reply::line("-ERR unknown command"), "", after({"CAPA"}, fetch), -1},
        SecureCase{"NoneSendsNoCapa", PopSecurity::none, TlsMode::stls, "good", false, true, Pin::none,
                   std::nullopt, "", fetch, -1},
        SecureCase{"StartTlsWithoutStlsEndsBeforeUser", PopSecurity::starttls, TlsMode::off, "good", false, true,
                   Pin::none, std::nullopt, "The server does not offer STLS.", {"STLS"}, -1},
        // Under starttls no CAPA comes first: a refused STLS is a server without it.
        SecureCase{"StartTlsRefusedIsNoStls", PopSecurity::starttls, TlsMode::stls, "good", false, true, Pin::none,
                   Reply::line("-ERR no TLS here"), "The server does not offer STLS.", {"STLS"}, -1},
        SecureCase{"StlsRefused", PopSecurity::automatic, TlsMode::stls, "good", false, true, Pin::none,
                   Reply::line("-ERR not today"), "The server refused STLS.", {"CAPA", "STLS"}, -1},
        SecureCase{"WrongName", PopSecurity::automatic, TlsMode::stls, "good", true, true, Pin::none,
                   std::nullopt, "The server's certificate is for another name.", {"CAPA", "STLS"}, 2},
        SecureCase{"UntrustedIssuer", PopSecurity::automatic, TlsMode::stls, "good", false, false, Pin::none,
                   std::nullopt, "The server's certificate is not trusted.", {"CAPA", "STLS"}, 2},
        SecureCase{"SelfSigned", PopSecurity::tls, TlsMode::implicit, "self", false, true, Pin::none, std::nullopt,
                   "The server's certificate is not trusted.", {}, 0},
        SecureCase{"Expired", PopSecurity::starttls, TlsMode::stls, "expired", false, true, Pin::none,
                   std::nullopt, "The server's certificate has expired or is not valid yet.", {"STLS"}, 1},
        SecureCase{"PinnedSelfSignedAccepted", PopSecurity::starttls, TlsMode::stls, "self", true, false, Pin::own,
                   std::nullopt, "", upgradedAtOnce, 1},
        SecureCase{"WrongPinRefused", PopSecurity::tls, TlsMode::implicit, "good", false, true, Pin::other,
                   std::nullopt, "The server's certificate is not the one pinned.", {}, 0},
        SecureCase{"HandshakeStallEndsAtTimeout", PopSecurity::starttls, TlsMode::stls, "good", false, true,
                   Pin::none, Reply::raw("+OK go ahead\r\n").thenSilence(), "The TLS handshake timed out.",
                   {"STLS"}, -1},
        SecureCase{"PlaintextInjectedAfterStls", PopSecurity::automatic, TlsMode::stls, "good", false, true,
                   Pin::none, Reply::raw("+OK go ahead\r\n+OK you are logged in\r\n"),
                   "The server sent data before the TLS handshake.", {"CAPA", "STLS"}, -1}),
    [](const ::testing::TestParamInfo<SecureCase>& info) { return std::string(info.param.name); });

// Delete all tells the same failure in its flowing style, behind the connect line.
using SecuringDeleteAll = test::MailboxHarness;

TEST_F(SecuringDeleteAll, ShowsARefusedCertificateWhereTheCursorStands) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    test::CertFiles files = TestCerts::get().make("self", "IP:" + server.host());
    ASSERT_TRUE(server.useTls(TlsMode::stls, files.cert, files.key));
    useServer(server);
    mailboxSettings().popsecurity = PopSecurity::automatic;
    console->idle().keys("\r\r"); // Yes, once the question is shown; then the Enter prompt

    deleteAllMessages();

    EXPECT_EQ(rowText(1).substr(0, 14), "Connecting to ");
    EXPECT_EQ(rowText(2).substr(0, 48), "ERROR!  The server's certificate is not trusted.");
    EXPECT_EQ(consoleScreen().at(1, 2).fg, 12);
    const std::string fingerprint = TestCerts::opensslFingerprint(files.cert);
    EXPECT_EQ(rowText(4), digitsOf(fingerprint) + std::string(16, ' '));
    ASSERT_TRUE(server.waitForEnd(0, 5000));
    EXPECT_EQ(server.commands(0), (Commands{"CAPA", "STLS"}));
    EXPECT_EQ(server.messages().size(), 0u);
}

// A pin that is no fingerprint stops every operation before it connects: no check without the pin.
struct BadPinCase {
    const char* name;
    Operation op;
    PopSecurity security;
    friend void PrintTo(const BadPinCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedPin : public test::ScriptedMailboxHarness, public ::testing::WithParamInterface<BadPinCase> {};

TEST_P(MalformedPin, FailsClosedBeforeConnecting) {
    const BadPinCase& c = GetParam();
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    mailboxSettings().popsecurity = c.security;
    mailboxSettings().pinMalformed = true;
    const std::string words = "The pin in quillbox.cfg is not a SHA-256 fingerprint.";
    if (c.op == Operation::view) {
        console->keys("\r");
        std::int32_t count = 0;
        EXPECT_FALSE(fetchMessageCopies(marks, count));
        EXPECT_EQ(rowText(1).substr(0, 30), "Can NOT secure the connection.");
        EXPECT_EQ(rowText(3).substr(0, words.size()), words);
    } else {
        console->idle().keys("\r\r"); // Yes once the question is shown, then the Enter prompt
        deleteAllMessages();
        EXPECT_NE(screenRows().find("ERROR!  " + words), std::string::npos) << screenRows();
    }
    EXPECT_FALSE(console->keysLeft());
    EXPECT_NE(screenRows().find("poptlsfingerprint takes the 64 hex digits"), std::string::npos);
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR!  " + words});
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(server.messages().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Operations, MalformedPin,
                         ::testing::Values(BadPinCase{"ViewTls", Operation::view, PopSecurity::tls},
                                           BadPinCase{"ViewAuto", Operation::view, PopSecurity::automatic},
                                           BadPinCase{"DeleteAllStarttls", Operation::deleteAll,
                                                      PopSecurity::starttls}),
                         [](const ::testing::TestParamInfo<BadPinCase>& info) { return std::string(info.param.name); });

// A TLS port spoken to in plain text under auto or starttls: a TLS record where the greeting should be,
// or the POP3S port silent for a few seconds, ends with the screen that names popsecurity tls.
struct TlsPortCase {
    const char* name;
    Operation op;
    PopSecurity security;
    int port;
    bool tlsServer;   // the server speaks TLS from the first byte; else it greets with a TLS alert record
    bool told;        // the screen names popsecurity tls
    int minMs, maxMs; // how long the operation took
    friend void PrintTo(const TlsPortCase& c, std::ostream* os) { *os << c.name; }
};

class TlsPortSpokenPlain : public test::MailboxHarness, public ::testing::WithParamInterface<TlsPortCase> {};

TEST_P(TlsPortSpokenPlain, SaysThePortExpectsTls) {
    const TlsPortCase& c = GetParam();
    ScriptedPop3 server("", c.port);
    // The POP3S port's own case needs that port, which only root may bind.
    if (!server.listening() && c.port != 0 && ::geteuid() != 0) {
        GTEST_SKIP() << "binding port " << c.port << " needs root";
    }
    ASSERT_TRUE(server.listening());
    if (c.tlsServer) {
        test::CertFiles files = TestCerts::get().make("good", "IP:" + server.host());
        ASSERT_TRUE(files.ok());
        ASSERT_TRUE(server.useTls(TlsMode::implicit, files.cert, files.key));
    } else {
        server.setGreeting(Reply::raw(std::string("\x15\x03\x03\x00\x02\x02\x46", 7)));
    }
    useServer(server);
    mailboxSettings().popsecurity = c.security;
    mailboxSettings().timeout = 5;
    const auto start = std::chrono::steady_clock::now();
    if (c.op == Operation::view) {
        console->keys("\r");
        std::int32_t count = 0;
        EXPECT_FALSE(fetchMessageCopies(marks, count));
    } else {
        console->idle().keys("\r\r"); // Yes once the question is shown, then the Enter prompt
        deleteAllMessages();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_FALSE(console->keysLeft());
    const std::string words = "This port expects popsecurity tls (TLS from the first byte).";
    EXPECT_EQ(console->output.find(words) != std::string::npos, c.told) << screenRows();
    const std::vector<std::string> log = logMessages();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0] == "ERROR!  " + words, c.told) << log[0];
    EXPECT_GE(took.count(), c.minMs);
    EXPECT_LE(took.count(), c.maxMs);
    EXPECT_TRUE(server.commands(0).empty()); // not a word in plain text to a TLS port
}

INSTANTIATE_TEST_SUITE_P(Ports, TlsPortSpokenPlain,
                         ::testing::Values(TlsPortCase{"ViewAutoTlsRecordAsGreeting", Operation::view,
                                                       PopSecurity::automatic, 0, false, true, 0, 1000},
                                           TlsPortCase{"DeleteAllStarttlsTlsRecordAsGreeting", Operation::deleteAll,
                                                       PopSecurity::starttls, 0, false, true, 0, 1000},
                                           TlsPortCase{"ViewAutoOnThePop3sPort", Operation::view,
                                                       PopSecurity::automatic, 995, true, true, 2900, 4500},
                                           TlsPortCase{"DeleteAllAutoOnThePop3sPort", Operation::deleteAll,
                                                       PopSecurity::automatic, 995, true, true, 2900, 4500},
                                           // Elsewhere a silent server is the dropped connection it always was.
                                           TlsPortCase{"ViewAutoSilentTlsOnAnotherPort", Operation::view,
                                                       PopSecurity::automatic, 0, true, false, 4900, 6500}),
                         [](const ::testing::TestParamInfo<TlsPortCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace quillbox
