// The built program on terminals that are not UTF-8: a BBS terminal gets CP437, one byte a cell; a plain
// one in the C locale gets ASCII, the art in look-alikes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "fixtures/pty_session_posix.h"

namespace quillbox::test {
namespace {

namespace fs = std::filesystem;

// Where the bytes hold a well-formed UTF-8 sequence of two or more bytes; npos when nowhere.
std::size_t findUtf8Sequence(const std::string& bytes) {
    auto byteAt = [&bytes](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned lead = byteAt(i);
        std::size_t need = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                         : lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
        if (need == 0) continue;
        // The second byte's range that excludes overlong forms, surrogates and code points past U+10FFFF.
        const unsigned second = byteAt(i + 1);
        unsigned low = 0x80, high = 0xBF;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        bool ok = second >= low && second <= high;
        for (std::size_t k = 2; ok && k <= need; ++k) ok = (byteAt(i + k) & 0xC0) == 0x80;
        if (ok) return i;
    }
    return std::string::npos;
}

TEST(Utf8Finder, FindsSequencesAndNothingElse) {
    EXPECT_EQ(findUtf8Sequence("ab\xc3\xa9"), 2u);
    EXPECT_EQ(findUtf8Sequence("\xe2\x96\x88"), 0u);
    EXPECT_EQ(findUtf8Sequence("\xdc\xdc \xb0\xdb\x1b[0m\xc0\xaf\xe0\x80\x80\xe2\x96"), std::string::npos);
}

// The start and menu screens, drawn in the environment given; what the program wrote.
std::string drawnIn(const std::vector<std::string>& env) {
    std::random_device random;
    const fs::path root = fs::temp_directory_path() / ("qb_e2e_charset_" + std::to_string(random()));
    fs::create_directories(root / "bin");
    fs::create_directories(root / "work");
    fs::copy_file(QUILLBOX_BINARY, root / "bin" / "quillbox");
    std::ofstream(root / "work" / "quillbox.cfg", std::ios::binary)
        << "popserver 127.0.0.1\r\npopname kesh\r\npoppass secret\r\ntimeout 5\r\n";
    // Owner-only, as the setup writes it, so no warning screen comes before the start screen.
    fs::permissions(root / "work" / "quillbox.cfg", fs::perms::owner_read | fs::perms::owner_write);

    PtySession session;
    PtyOptions options;
    options.program = (root / "bin" / "quillbox").string();
    options.workDir = (root / "work").string();
    options.inheritEnv = false; // no LC_ALL or QUILLBOX_CHARSET from the machine's own environment
    options.env = env;
    std::string out;
    if (!session.start(options)) {
        ADD_FAILURE() << "the program did not start";
    } else {
        // The emulator reads UTF-8, so only the ASCII texts can be looked for on its screen.
        EXPECT_TRUE(session.waitForText("Hit [ENTER] to continue.", 5000)) << session.screen().screenText();
        session.send("\r");
        EXPECT_TRUE(session.waitForText("(V)iew messages on server", 5000)) << session.screen().screenText();
        session.send("q");
        EXPECT_EQ(session.waitForExit(5000), 0);
        EXPECT_TRUE(session.terminalRestored());
        out = session.output();
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return out;
}

TEST(Program, BbsTerminalGetsCp437Bytes) {
    const std::string out = drawnIn({"LANG=C", "TERM=syncterm"});
    for (char block : {'\xb0', '\xb1', '\xb2', '\xdc', '\xdf'})
        EXPECT_NE(out.find(block), std::string::npos) << "the frame's byte " << int(static_cast<unsigned char>(block));
    const std::size_t at = findUtf8Sequence(out);
    EXPECT_EQ(at, std::string::npos) << "a UTF-8 sequence at " << at << ": "
                                     << (at == std::string::npos ? "" : out.substr(at > 20 ? at - 20 : 0, 40));
}

TEST(Program, PlainLocaleGetsAscii) {
    const std::string out = drawnIn({"LANG=C", "TERM=xterm"});
    ASSERT_FALSE(out.empty());
    const auto high = std::find_if(out.begin(), out.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; });
    EXPECT_EQ(high, out.end()) << "a byte beyond ASCII at " << (high - out.begin());
    EXPECT_NE(out.find("##"), std::string::npos) << "the frame's blocks as look-alikes";
}

} // namespace
} // namespace quillbox::test
