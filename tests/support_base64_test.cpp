#include <gtest/gtest.h>

#include <string>

#include "support/base64.h"

namespace quillbox {
namespace {

// RFC 4648's test vectors, and bytes that are no text (a SASL PLAIN response holds NULs).
TEST(Base64, EncodesTheStandardVectorsAndDecodesThemBack) {
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},           {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0joe\0secret", 11), "AGpvZQBzZWNyZXQ="},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBase64(c.bytes), c.text) << c.text;
        EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
    }
}

TEST(Base64, EveryByteValueSurvivesTheRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    for (std::size_t cut = 0; cut < 4; ++cut) {
        const std::string piece = bytes.substr(cut);
        EXPECT_EQ(decodeBase64(encodeBase64(piece)), piece) << cut;
    }
}

} // namespace
} // namespace quillbox
