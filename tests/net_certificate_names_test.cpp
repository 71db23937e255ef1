// The host name check on a certificate's subject alternative names: DNS names and wildcards, IPv4 and
// IPv6 addresses against address entries, and the ways a name or an address must not be taken for the other.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "net/certificate_names.h"

namespace quillbox {
namespace {

struct NameCase {
    const char* pattern;
    const char* host;
    bool matches;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.pattern << " vs " << c.host; }
};

class DnsName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DnsName, MatchesOnlyWhatItNames) {
    const NameCase& c = GetParam();
    EXPECT_EQ(dnsNameMatches(c.pattern, c.host), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DnsName,
    ::testing::Values(NameCase{"pop.quillbox.test", "pop.quillbox.test", true},
                      NameCase{"POP.Quillbox.Test", "pop.QUILLBOX.test", true},
                      NameCase{"pop.quillbox.test", "pop.quillbox.tes", false},
                      NameCase{"pop.quillbox.test", "pop.quillbox.test.", false},
                      NameCase{"pop.quillbox.test", "mail.quillbox.test", false},
                      NameCase{"pop.quillbox.test", "", false},
                      NameCase{"", "pop.quillbox.test", false},
                      // A wildcard stands for exactly one whole label.
                      NameCase{"*.quillbox.test", "pop.quillbox.test", true},
                      NameCase{"*.Quillbox.TEST", "POP.quillbox.test", true},
                      NameCase{"*.quillbox.test", "quillbox.test", false},
                      NameCase{"*.quillbox.test", "a.pop.quillbox.test", false},
                      NameCase{"*.quillbox.test", ".quillbox.test", false},
                      NameCase{"*.quillbox.test", "pop.otherbox.test", false},
                      // Not under a bare top-level domain, and never inside or right of a label.
                      NameCase{"*.test", "quillbox.test", false},
                      NameCase{"*.test", "pop.quillbox.test", false},
                      NameCase{"p*.quillbox.test", "pop.quillbox.test", false},
                      NameCase{"*op.quillbox.test", "pop.quillbox.test", false},
                      NameCase{"pop.*.test", "pop.quillbox.test", false},
                      NameCase{"*.*.test", "pop.quillbox.test", false},
                      NameCase{"*", "pop", false},
                      NameCase{"*.", "pop.", false},
                      NameCase{"*..test", "pop..test", false},
                      // A host with a star is nobody's name, not even the literal pattern's.
                      NameCase{"*.quillbox.test", "*.quillbox.test", false},
                      NameCase{"p*.quillbox.test", "p*.quillbox.test", false}));

TEST(CertificateIsForHost, NamesForNamesAndAddressesForAddresses) {
    CertificateNames names;
    names.dnsNames = {"pop.quillbox.test", "*.mail.quillbox.test", "127.0.0.7", "*.0.0.8"};
    names.ipAddresses = {{127, 0, 0, 5}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 6}};
    struct {
        const char* host;
        bool matches;
    } cases[] = {
        {"pop.quillbox.test", true},
        {"POP.QUILLBOX.TEST", true},
        {"in.mail.quillbox.test", true},
        {"mail.quillbox.test", false},
        {"other.quillbox.test", false},
        {"127.0.0.5", true},
        {"127.0.0.05", false}, // not the same text of the address
        {"127.0.0.6", false},  // only as an IPv6 entry, which an IPv4 host never matches
        {"127.0.0.7", false},  // only as a DNS entry
        {"127.0.0.8", false},  // no wildcard for an address
        {"127.0.0", false},
        {"5.0.0.127", false}, // byte order
        {"", false},
        {"::ffff:127.0.0.6", true}, // the IPv6 entry, written either way
        {"[::ffff:7f00:6]", true},
        {"::ffff:127.0.0.5", false}, // an IPv6 host never matches a 4-byte entry
        {"::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(certificateIsForHost(names, c.host), c.matches) << c.host;

    CertificateNames none;
    EXPECT_FALSE(certificateIsForHost(none, "pop.quillbox.test"));
    EXPECT_FALSE(certificateIsForHost(none, "127.0.0.5"));
    EXPECT_FALSE(certificateIsForHost(none, "::1"));
}

} // namespace
} // namespace quillbox
