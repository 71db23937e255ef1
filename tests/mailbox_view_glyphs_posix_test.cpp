// The message screen against mail built to act on the screen (CR, BS, BEL and other control bytes in its
// header and body) and against keys without a character at its prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "mailbox/browser.h"
#include "mailbox_harness.h"
#include "terminal/screen.h"

namespace quillbox {
namespace {

namespace fs = std::filesystem;

class ViewGlyphs : public test::ScriptedMailboxHarness {
protected:
    // Views the messages, answering each screen with its keys; gives the model as each screen asked.
    std::vector<Screen> view(const std::vector<std::function<void()>>& answers) {
        std::vector<Screen> shown;
        console->onExhausted = [&] {
            shown.push_back(consoleScreen());
            if (shown.size() <= answers.size()) answers[shown.size() - 1]();
            else ADD_FAILURE() << "a key too many was asked for";
        };
        viewMessages(marks);
        return shown;
    }
};

// Two messages alike but for the bytes of their subject and first body line, of the same lengths.
const std::string hostileText = std::string("a\rb\bc\ad\x01" "e\x1f" "f\x7fg\x1b[2Jh", 16);
const std::string plainText = "abcdefghijklmnop";
std::string messageWith(const std::string& text) {
    return "From: x@example.org\r\nSubject: " + text + "\r\nDate: today\r\n\r\n" + text + "\r\nsecond line\r\n";
}

TEST_F(ViewGlyphs, ControlBytesOfTheMailTakeOneCellEachAndMoveNothing) {
    server.setMessages({messageWith(plainText), messageWith(hostileText)});
    const auto enter = [this] { console->keys("\r"); };
    const std::vector<Screen> shown = view({enter, enter});
    ASSERT_EQ(shown.size(), 2u);
    const Screen& plain = shown[0];
    const Screen& hostile = shown[1];

    EXPECT_EQ(console->beeps, 0);
    // Each byte of the text stands in its own cell, in order: the letters where they were sent, each
    // control byte as a character (a glyph, or the '?' that decoding gives it), never acting.
    for (int row : {7, 16}) {
        const int from = row == 7 ? 30 : 5;
        for (std::size_t i = 0; i < hostileText.size(); ++i) {
            const char sent = hostileText[i];
            const auto cell = static_cast<char>(hostile.at(from + static_cast<int>(i), row).ch);
            const bool control = static_cast<unsigned char>(sent) < 0x20 || sent == 0x7f;
            if (control) {
                EXPECT_TRUE(cell == '?' || cell == sent) << "row " << row << " byte " << i;
            } else {
                EXPECT_EQ(cell, sent) << "row " << row << " byte " << i;
            }
        }
    }
    // Everything else, frame and labels included, shows as the harmless message has it (the size row aside).
    for (int row = 1; row <= 25; ++row) {
        if (row == 5) continue;
        for (int col = 1; col <= 80; ++col) {
            const bool text = (row == 7 && col >= 30 && col < 30 + 16) || (row == 16 && col >= 5 && col < 5 + 16);
            if (text) continue;
            const Cell& want = plain.at(col, row);
            const Cell& got = hostile.at(col, row);
            // A blank keeps the colour that was current when the screen was cleared: only its background shows.
            EXPECT_TRUE(got.ch == want.ch && got.bg == want.bg && (got.fg == want.fg || want.ch == ' '))
                << "col " << col << " row " << row;
        }
    }
    EXPECT_EQ(hostile.rowText(17, 5, 15), "second line");
    EXPECT_EQ(hostile.rowText(5, 5, 27), "Message Number / Size: ");
}

TEST_F(ViewGlyphs, KeysWithoutACharacterDoNotAnswerTheMessagePrompt) {
    server.setMessages({messageWith(plainText), messageWith(plainText)});
    // Alt+D and F10 (whose scan code is the code of 'D') are no answer; Enter is, and 'd' marks.
    const std::vector<Screen> shown =
        view({[this] { console->special(0x20).special(0x44).keys("\r"); }, [this] { console->keys("d"); }});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(console->keysLeft());
    EXPECT_EQ(fileBytes(listPath()), std::string("\2\0\0\0", 4));
}

} // namespace
} // namespace quillbox
