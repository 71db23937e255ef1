// Address forms and name look-ups. A name look-up happens only inside a private network namespace.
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
    // Names go to the resolver, which knows none of them here.
    for (const char* host : {"mail.quillbox.invalid", "1.2.3.x", "1..2.3", "1.2.3.4.5", "300.1.1.1", ""}) {
        SCOPED_TRACE(host);
        ServerAddress address;
        address.addresses.push_back(IpAddress{}); // leftovers must be cleared
        EXPECT_FALSE(resolveHost(host, address));
        EXPECT_TRUE(address.addresses.empty());
    }
    // An address is converted, not looked up, so it works without any network.
    ServerAddress address;
    EXPECT_TRUE(resolveHost("192.168.1.10", address));
    EXPECT_TRUE(resolveHost("[2001:db8::1]", address));
}

} // namespace
} // namespace quillbox
