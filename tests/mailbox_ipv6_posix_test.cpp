// The operations over IPv6: popserver as an IPv6 literal, bare or in brackets, connected to on ::1, and
// the server's certificate checked against the IPv6 address as against an IPv4 one.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/ipv6_loopback_posix.h"
#include "fixtures/scripted_pop3.h"
#include "fixtures/test_certs_posix.h"
#include "mailbox/browser.h"
#include "mailbox_harness.h"

namespace quillbox {
namespace {

using test::ipv6Loopback;
using test::ScriptedPop3;
using test::TestCerts;
using test::TlsMode;

struct Ipv6Case {
    const char* name;
    const char* popserver;
    PopSecurity security;
    std::string san;    // of the server's certificate; empty: no TLS
    std::string reason; // empty: the fetch goes through
    friend void PrintTo(const Ipv6Case& c, std::ostream* os) { *os << c.name; }
};

class OverIpv6 : public test::MailboxHarness, public ::testing::WithParamInterface<Ipv6Case> {};

TEST_P(OverIpv6, ConnectsAndChecksTheAddress) {
    if (!ipv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address (::1) here";
    const Ipv6Case& c = GetParam();
    ScriptedPop3 server("::1", 0); // a port of its own: parallel tests share the one address
    ASSERT_TRUE(server.listening());
    server.setMessages({"Subject: over six\r\n\r\nbody\r\n"});
    if (!c.san.empty()) {
        test::CertFiles files = TestCerts::get().make("good", c.san);
        ASSERT_TRUE(files.ok());
        ASSERT_TRUE(server.useTls(TlsMode::implicit, files.cert, files.key));
        mailboxSettings().popcafile = ShortText(TestCerts::get().caFile());
    }
    useServer(c.popserver, server.port());
    mailboxSettings().popsecurity = c.security;
    if (!c.reason.empty()) console->keys("\r");

    std::int32_t count = 0;
    const bool fetched = fetchMessageCopies(marks, count);
    EXPECT_FALSE(console->keysLeft());
    EXPECT_EQ(server.connectionCount(), 1);
    if (c.reason.empty()) {
        EXPECT_TRUE(fetched);
        EXPECT_EQ(count, 1);
        EXPECT_NE(fileBytes(workDir() / "1.tmp").find("Subject: over six"), std::string::npos);
        EXPECT_EQ(rowText(10).substr(9, 14 + std::string(c.popserver).size()),
                  std::string("Connecting to ") + c.popserver);
    } else {
        EXPECT_FALSE(fetched);
        EXPECT_EQ(rowText(3).substr(0, c.reason.size()), c.reason);
        EXPECT_TRUE(server.commands(0).empty()); // nothing said before the check failed
    }
}

INSTANTIATE_TEST_SUITE_P(
    Literals, OverIpv6,
    ::testing::Values(Ipv6Case{"Bare", "::1", PopSecurity::none, "", ""},
                      Ipv6Case{"Bracketed", "[::1]", PopSecurity::automatic, "", ""},
                      Ipv6Case{"Written Out", "0:0:0:0:0:0:0:1", PopSecurity::none, "", ""},
                      Ipv6Case{"CertificateForTheAddress", "[::1]", PopSecurity::tls, "IP:::1", ""},
                      Ipv6Case{"CertificateForTheAddressWrittenOut", "0::0:1", PopSecurity::tls,
                               "DNS:x.test,IP:0:0:0:0:0:0:0:1", ""},
                      Ipv6Case{"CertificateForAnotherAddress", "::1", PopSecurity::tls, "IP:::2,IP:127.0.0.1",
                               "The server's certificate is for another name."},
                      Ipv6Case{"CertificateNamingTheAddressAsDns", "::1", PopSecurity::tls, "DNS:::1",
                               "The server's certificate is for another name."}),
    [](const ::testing::TestParamInfo<Ipv6Case>& info) {
        std::string name = info.param.name;
        std::erase(name, ' ');
        return name;
    });

} // namespace
} // namespace quillbox
