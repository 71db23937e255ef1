// popserver's forms, parsed alike on both builds (this test also runs under Wine): addresses, names,
// and numbers in forms the program does not take, which are refused without asking a name server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/address.h"

namespace quillbox {
namespace {

// popserver's forms: which are addresses (and which bytes), and which are names to look up. Only
// strict forms are addresses, so the connect, the SNI and the certificate check agree on every one.
struct FormCase {
    const char* text;
    bool address;
    std::vector<std::uint8_t> bytes; // 4 or 16 for an address
    const char* name;                // the text as connected to, looked up or checked
};

const std::vector<std::uint8_t> v6loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

const FormCase formCases[] = {
    {"192.168.1.10", true, {192, 168, 1, 10}, "192.168.1.10"},
    {"127.0.0.1", true, {127, 0, 0, 1}, "127.0.0.1"},
    {"0.0.0.0", true, {0, 0, 0, 0}, "0.0.0.0"},
    {"255.255.255.255", true, {255, 255, 255, 255}, "255.255.255.255"},
    {"192.168.001.010", false, {}, "192.168.001.010"}, // octal to inet_addr (192.168.1.8): no address
    {"010.0.0.1", false, {}, "010.0.0.1"},             // 8.0.0.1 to inet_addr
    {"1.2.3", false, {}, "1.2.3"},                     // 1.2.0.3 to inet_addr
    {"1.2.3.4.5", false, {}, "1.2.3.4.5"},
    {"300.1.1.1", false, {}, "300.1.1.1"},
    {"0x7f.0.0.1", false, {}, "0x7f.0.0.1"},
    {"2130706433", false, {}, "2130706433"},
    {" 1.2.3.4", false, {}, " 1.2.3.4"},
    {"1.2.3.4 ", false, {}, "1.2.3.4 "},
    {"1..2.3", false, {}, "1..2.3"},
    {"pop.quillbox.test", false, {}, "pop.quillbox.test"},
    {"::1", true, v6loopback, "::1"},
    {"[::1]", true, v6loopback, "::1"},
    {"::", true, std::vector<std::uint8_t>(16, 0), "::"},
    {"2001:db8::a:1", true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a, 0, 1}, "2001:db8::a:1"},
    {"2001:DB8:0:0:0:0:0:1",
     true,
     {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
     "2001:DB8:0:0:0:0:0:1"},
    {"fe80::", true, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "fe80::"},
    {"::ffff:192.0.2.7", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7}, "::ffff:192.0.2.7"},
    {"1:2:3:4:5:6:7:8", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, "1:2:3:4:5:6:7:8"},
    {"1:2:3:4:5:6:7::", true, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}, "1:2:3:4:5:6:7::"},
    {"1:2:3:4:5:6:7:8:9", false, {}, "1:2:3:4:5:6:7:8:9"},
    {"1:2:3:4:5:6:7:8::", false, {}, "1:2:3:4:5:6:7:8::"},
    {"1::2::3", false, {}, "1::2::3"},
    {":::", false, {}, ":::"},
    {":1", false, {}, ":1"},
    {"1:", false, {}, "1:"},
    {"12345::", false, {}, "12345::"},
    {"::g", false, {}, "::g"},
    {"fe80::1%lo", false, {}, "fe80::1%lo"},
    {"[::1", false, {}, "[::1"},
    {"::1]", false, {}, "::1]"},
    {"[127.0.0.1]", false, {}, "[127.0.0.1]"},
    {"::ffff:1.2.3", false, {}, "::ffff:1.2.3"},
    {"::1.2.3.4:5", false, {}, "::1.2.3.4:5"},
    {"", false, {}, ""},
};

TEST(HostForm, OnlyStrictFormsAreAddresses) {
    for (const FormCase& c : formCases) {
        SCOPED_TRACE(c.text);
        const HostForm form = parseHost(c.text);
        EXPECT_EQ(form.isAddress(), c.address);
        EXPECT_EQ(form.name, c.name);
        if (!form.literal || !c.address) continue;
        EXPECT_EQ(form.literal->family, c.bytes.size() == 4 ? IpAddress::Family::ipv4 : IpAddress::Family::ipv6);
        const std::vector<std::uint8_t> bytes(form.literal->bytes.begin(),
                                              form.literal->bytes.begin() +
                                                  static_cast<std::ptrdiff_t>(form.literal->size()));
        EXPECT_EQ(bytes, c.bytes);
    }
}

// An address needs no look-up and is the one address connected to; a number in a form the program
// does not take is refused as a name without reaching the resolver (which would read it as a number).
TEST(ResolveHost, AddressesNeedNoLookupAndNumbersInOtherFormsAreNone) {
    netStartup();
    for (const FormCase& c : formCases) {
        if (!c.address) continue;
        SCOPED_TRACE(c.text);
        ServerAddress address;
        address.port = 99;
        ASSERT_TRUE(resolveHost(ShortText(c.text), address));
        EXPECT_EQ(address.port, 0);
        ASSERT_EQ(address.addresses.size(), 1u);
        EXPECT_EQ(address.addresses[0], *parseHost(c.text).literal);
    }
    for (const char* number :
         {"192.168.001.010", "010.0.0.1", "1.2.3", "0x7f.0.0.1", "2130706433", "fe80::1%lo", "1"}) {
        SCOPED_TRACE(number);
        ServerAddress address;
        EXPECT_FALSE(resolveHost(ShortText(number), address));
        EXPECT_TRUE(address.addresses.empty());
    }
}

TEST(ResolveHost, ConnectOrderPutsIPv6FirstAndTakesTurns) {
    auto v4 = [](std::uint8_t last) { return *parseHost("192.0.2." + std::to_string(last)).literal; };
    auto v6 = [](std::uint8_t last) { return *parseHost("2001:db8::" + std::to_string(last)).literal; };
    EXPECT_EQ(connectOrder({v4(1), v4(2), v6(1), v6(2), v6(3)}),
              (std::vector<IpAddress>{v6(1), v4(1), v6(2), v4(2), v6(3)}));
    EXPECT_EQ(connectOrder({v4(1), v4(1), v4(2)}), (std::vector<IpAddress>{v4(1), v4(2)}));
    EXPECT_EQ(connectOrder({v6(2), v6(1)}), (std::vector<IpAddress>{v6(2), v6(1)}));
    EXPECT_EQ(connectOrder({}), std::vector<IpAddress>{});
}

} // namespace
} // namespace quillbox
