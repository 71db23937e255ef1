// The file of servers that spoke TLS: what it knows, how it grows, and that it is replaced whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mailbox/tls_servers.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

class TlsServers : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        dir_ = fs::temp_directory_path() / ("qb-tls-servers-" + std::to_string(++counter) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / tlsServersFileName).string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(TlsServers, RemembersEachServerAndPortOnce) {
    EXPECT_FALSE(knownToSpeakTls(path_, "pop.example.org", 110)) << "no file knows no server";
    std::string why;
    ASSERT_TRUE(rememberSpeaksTls(path_, "Pop.Example.org", 110, why)) << why;
    ASSERT_TRUE(rememberSpeaksTls(path_, "pop.example.org", 110, why)) << why;
    ASSERT_TRUE(rememberSpeaksTls(path_, "127.0.0.1", 995, why)) << why;

    const struct {
        const char* server;
        std::uint16_t port;
        bool known;
    } cases[] = {
        {"pop.example.org", 110, true},  {"POP.EXAMPLE.ORG", 110, true}, {"pop.example.org", 995, false},
        {"127.0.0.1", 995, true},        {"127.0.0.1", 110, false},      {"example.org", 110, false},
        {"pop.example.org.evil", 110, false},
    };
    for (const auto& c : cases) EXPECT_EQ(knownToSpeakTls(path_, c.server, c.port), c.known) << c.server << ":" << c.port;

    const std::string held = text();
    // Kept as popserver spells it, after the comment that says what the file is.
    EXPECT_TRUE(held.starts_with(";")) << held;
    EXPECT_TRUE(held.ends_with(".\r\nPop.Example.org 110\r\n127.0.0.1 995\r\n")) << held;
    EXPECT_FALSE(fs::exists(path_ + ".new"));
}

// Lines edited by hand (LF ends, capitals, comments) are read, and kept when a server is added.
TEST_F(TlsServers, ReadsAndKeepsLinesEditedByHand) {
    std::ofstream(path_, std::ios::binary) << "; mine\nMail.Example.NET 110\n\n\tspaced.example.net  \t 110 \n";
    EXPECT_TRUE(knownToSpeakTls(path_, "mail.example.net", 110));
    EXPECT_TRUE(knownToSpeakTls(path_, "spaced.example.net", 110));
    std::string why;
    ASSERT_TRUE(rememberSpeaksTls(path_, "other.example.net", 110, why)) << why;
    EXPECT_TRUE(knownToSpeakTls(path_, "mail.example.net", 110));
    EXPECT_TRUE(knownToSpeakTls(path_, "other.example.net", 110));
    EXPECT_NE(text().find("Mail.Example.NET 110\r\n\tspaced.example.net  \t 110 \r\nother.example.net 110\r\n"), std::string::npos) << text();
}

TEST_F(TlsServers, AFolderThatIsNotThereIsAFailureWithWords) {
    const std::string path = (dir_ / "gone" / tlsServersFileName).string();
    std::string why;
    EXPECT_FALSE(rememberSpeaksTls(path, "pop.example.org", 110, why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(knownToSpeakTls(path, "pop.example.org", 110));
}

} // namespace
} // namespace quillbox
