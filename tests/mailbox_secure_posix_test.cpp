// Securing the dialogue, as popsecurity asks, against the scripted server speaking STLS or POP3S: what
// goes over the wire before the handshake, every way the certificate check ends, and the failure screens.
#include <gtest/gtest.h>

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

const std::string plainTextWarning =
    "Warning!  Logging in without TLS: the server offers no STLS, so the password goes in plain text.";

class Securing : public test::MailboxHarness, public ::testing::WithParamInterface<SecureCase> {};

std::string screenHolds() {
    std::string all;
    for (int row = 1; row <= 25; ++row) all += consoleScreen().rowText(row) + "\n";
    return all;
}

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

    useServer(server.host());
    MailboxSettings& settings = mailboxSettings();
    settings.popsecurity = c.security;
    settings.popport = 110; // the scripted server's POP3S listens there too
    settings.timeout = 2;
    if (c.trustCa) settings.popcafile = ShortText(certs.caFile());
    if (c.pin == Pin::own) settings.poptlsfingerprint = parseFingerprint(fingerprint);
    if (c.pin == Pin::other) settings.poptlsfingerprint = Fingerprint{};
    if (!c.reason.empty()) console->keys("\r");

    std::int32_t count = 0;
    const bool fetched = fetchMessageCopies(count);

    EXPECT_EQ(fetched, c.reason.empty()) << screenHolds();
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
            EXPECT_EQ(rowText(5).substr(0, 48) + rowText(6).substr(0, 47), fingerprint);
            EXPECT_NE(log[0].find("SHA-256 " + fingerprint), std::string::npos);
        }
    }
    EXPECT_EQ(screenHolds().find("secret"), std::string::npos);
    for (const std::string& entry : log) EXPECT_EQ(entry.find("secret"), std::string::npos);
}

const Commands fetch = {"USER joe", "PASS secret", "STAT", "UIDL", "LIST 1", "TOP 1 7", "QUIT"};
Commands after(Commands first, const Commands& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}
// After the handshake the capabilities are asked again, over TLS.
const Commands upgraded = after({"CAPA", "STLS", "CAPA"}, fetch);

INSTANTIATE_TEST_SUITE_P(
    Modes, Securing,
    ::testing::Values(
        SecureCase{"TlsFromTheFirstByte", PopSecurity::tls, TlsMode::implicit, "good", false, true, Pin::none,
                   std::nullopt, "", after({"CAPA"}, fetch), 0},
        SecureCase{"StartTls", PopSecurity::starttls, TlsMode::stls, "good", false, true, Pin::none, std::nullopt,
                   "", upgraded, 2},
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
                   Pin::none, std::nullopt, "The server does not offer STLS.", {"CAPA"}, -1},
        SecureCase{"StlsRefused", PopSecurity::automatic, TlsMode::stls, "good", false, true, Pin::none,
                   Reply::line("-ERR not today"), "The server refused STLS.", {"CAPA", "STLS"}, -1},
        SecureCase{"WrongName", PopSecurity::automatic, TlsMode::stls, "good", true, true, Pin::none,
                   std::nullopt, "The server's certificate is for another name.", {"CAPA", "STLS"}, 2},
        SecureCase{"UntrustedIssuer", PopSecurity::automatic, TlsMode::stls, "good", false, false, Pin::none,
                   std::nullopt, "The server's certificate is not trusted.", {"CAPA", "STLS"}, 2},
        SecureCase{"SelfSigned", PopSecurity::tls, TlsMode::implicit, "self", false, true, Pin::none, std::nullopt,
                   "The server's certificate is not trusted.", {}, 0},
        SecureCase{"Expired", PopSecurity::starttls, TlsMode::stls, "expired", false, true, Pin::none,
                   std::nullopt, "The server's certificate has expired or is not valid yet.", {"CAPA", "STLS"}, 2},
        SecureCase{"PinnedSelfSignedAccepted", PopSecurity::starttls, TlsMode::stls, "self", true, false, Pin::own,
                   std::nullopt, "", upgraded, 2},
        SecureCase{"WrongPinRefused", PopSecurity::tls, TlsMode::implicit, "good", false, true, Pin::other,
                   std::nullopt, "The server's certificate is not the one pinned.", {}, 0},
        SecureCase{"HandshakeStallEndsAtTimeout", PopSecurity::starttls, TlsMode::stls, "good", false, true,
                   Pin::none, Reply::raw("+OK go ahead\r\n").thenSilence(), "The TLS handshake timed out.",
                   {"CAPA", "STLS"}, -1},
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
    useServer(server.host());
    mailboxSettings().popsecurity = PopSecurity::automatic;
    console->idle().keys("\r\r"); // Yes, once the question is shown; then the Enter prompt

    deleteAllMessages();

    EXPECT_EQ(rowText(1).substr(0, 14), "Connecting to ");
    EXPECT_EQ(rowText(2).substr(0, 48), "ERROR!  The server's certificate is not trusted.");
    EXPECT_EQ(consoleScreen().at(1, 2).fg, 12);
    const std::string fingerprint = TestCerts::opensslFingerprint(files.cert);
    EXPECT_EQ(rowText(4).substr(0, 48) + rowText(5).substr(0, 47), fingerprint);
    ASSERT_TRUE(server.waitForEnd(0, 5000));
    EXPECT_EQ(server.commands(0), (Commands{"CAPA", "STLS"}));
    EXPECT_EQ(server.messages().size(), 0u);
}

} // namespace
} // namespace quillbox
