// Address texts and name look-ups. A name look-up happens only inside a private network namespace.
#include <unistd.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "net/address.h"

namespace quillbox {
namespace {

struct DottedCase {
    const char* text;
    bool dotted;
};

const DottedCase dottedCases[] = {
    {"192.168.1.10", true},
    {"300.1.1.1", true},   // no range check
    {" 1.2.3.4", true},    // whole-number text may start with spaces
    {"+1.-2.$A.4", true},  // signs and the "$" hexadecimal form are whole-number text
    {"1.2.3", false},
    {"1.2.3.4.5", false},
    {"1.2.3.x", false},
    {"1..2.3", false},
    {"1.2.3.", false},
    {"1.2.3.4 ", false},   // nothing may follow the digits
    {"$.1.1.1", false},
    {"99999999999.1.1.1", false}, // does not fit 32 bits
    {"", false},
    {"...", false},
};

TEST(DottedAddress, Table) {
    for (const DottedCase& c : dottedCases) {
        EXPECT_EQ(isDottedAddress(c.text), c.dotted) << '"' << c.text << '"';
    }
}

struct ResolveCase {
    const char* text;
    std::uint8_t address[4];
};

const ResolveCase resolveCases[] = {
    {"127.0.0.1", {127, 0, 0, 1}},
    {"192.168.1.10", {192, 168, 1, 10}},
    {"300.1.1.1", {255, 255, 255, 255}}, // the converter rejects it: all ones, still true
    {"1.2.$3.4", {255, 255, 255, 255}},
    {" 1.2.3.4", {255, 255, 255, 255}},
};

TEST(ResolveHost, DottedTextNeedsNoLookup) {
    for (const ResolveCase& c : resolveCases) {
        SCOPED_TRACE(c.text);
        ServerAddress address;
        std::memset(static_cast<void*>(&address), 0xAB, sizeof address); // leftovers must be cleared
        ASSERT_TRUE(resolveHost(c.text, address));
        ServerAddress expected; // family 2, port 0, the address bytes in order, eight zero bytes
        expected.family = 2;
        std::memcpy(&expected.address, c.address, 4);
        EXPECT_EQ(std::memcmp(&address, &expected, sizeof address), 0);
    }
}

TEST(ResolveHost, PortToNetworkIsHighByteFirst) {
    std::uint16_t port = portToNetwork(pop3Port);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&port);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 110);
}

// Runs this binary again under `unshare -n` (only a loopback interface, so no look-up leaves the machine)
// with the test named by filter; gives its exit status, or -1 when no namespace can be made.
int runInPrivateNetwork(const std::string& filter) {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) return -1;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return -1;
    self[n] = '\0';
    std::string command = "QUILLBOX_PRIVATE_NETWORK=1 unshare -n sh -c 'ip link set lo up 2>/dev/null; exec \"" +
                          std::string(self) + "\" --gtest_filter=" + filter + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool inPrivateNetwork() { return std::getenv("QUILLBOX_PRIVATE_NETWORK") != nullptr; }

TEST(ResolveHost, UnknownNamesFailInPrivateNetwork) {
    if (!inPrivateNetwork()) {
        int status = runInPrivateNetwork("ResolveHost.UnknownNamesFailInPrivateNetwork");
        if (status < 0) GTEST_SKIP() << "no private network namespace (unshare -n not permitted)";
        EXPECT_EQ(status, 0) << "the test failed inside the private network namespace";
        return;
    }
    // Texts that are no dotted address go to the resolver, which knows none of them here.
    for (const char* host : {"mail.quillbox.invalid", "1.2.3.x", "1..2.3", "1.2.3.4.5", ""}) {
        SCOPED_TRACE(host);
        ServerAddress address;
        std::memset(static_cast<void*>(&address), 0xAB, sizeof address); // leftovers must be cleared
        EXPECT_FALSE(resolveHost(host, address));
        ServerAddress cleared;
        cleared.family = 2;
        EXPECT_EQ(std::memcmp(&address, &cleared, sizeof address), 0);
    }
    // A dotted address is converted, not looked up, so it works without any network.
    ServerAddress address;
    EXPECT_TRUE(resolveHost("192.168.1.10", address));
}

} // namespace
} // namespace quillbox
