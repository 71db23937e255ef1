// Terminal key input: byte sequences from real terminals to console key codes, and the ESC time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "terminal/console.h"
#include "terminal/key_decoder.h"

namespace quillbox {
namespace {

constexpr int scan(int code) { return keyScan + code; }

// Everything the bytes decode to once nothing more is coming.
std::vector<int> decodeAll(std::string_view bytes, Charset text = Charset::Utf8) {
    KeyDecoder d(text);
    d.feed(bytes);
    std::vector<int> keys;
    for (;;) {
        KeyDecoder::Result r = d.next(KeyDecoder::escapeWaitMs);
        if (r.status != KeyDecoder::Status::Key) break;
        keys.push_back(r.key);
    }
    EXPECT_TRUE(d.empty()) << "bytes left undecoded";
    return keys;
}

struct KeyCase {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
    Charset text = Charset::Utf8; // how the terminal sends characters beyond ASCII
};

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, DecodesToCodes) {
    const KeyCase& c = GetParam();
    EXPECT_EQ(decodeAll(c.bytes, c.text), c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, KeyTable,
    ::testing::Values(
        // Cursor keys, normal (CSI) and application (SS3) mode, and with modifiers that are ignored.
        KeyCase{"CsiUp", "\x1b[A", {scan(72)}}, KeyCase{"CsiDown", "\x1b[B", {scan(80)}},
        KeyCase{"CsiRight", "\x1b[C", {scan(77)}}, KeyCase{"CsiLeft", "\x1b[D", {scan(75)}},
        KeyCase{"Ss3Up", "\x1bOA", {scan(72)}}, KeyCase{"Ss3Down", "\x1bOB", {scan(80)}},
        KeyCase{"Ss3Right", "\x1bOC", {scan(77)}}, KeyCase{"Ss3Left", "\x1bOD", {scan(75)}},
        KeyCase{"CtrlUp", "\x1b[1;5A", {scan(72)}}, KeyCase{"ShiftRight", "\x1b[1;2C", {scan(77)}},
        // Home and End in their xterm, VT220 and rxvt forms.
        KeyCase{"HomeCsiH", "\x1b[H", {scan(71)}}, KeyCase{"HomeSs3H", "\x1bOH", {scan(71)}},
        KeyCase{"HomeTilde1", "\x1b[1~", {scan(71)}}, KeyCase{"HomeTilde7", "\x1b[7~", {scan(71)}},
        KeyCase{"EndCsiF", "\x1b[F", {scan(79)}}, KeyCase{"EndSs3F", "\x1bOF", {scan(79)}},
        KeyCase{"EndTilde4", "\x1b[4~", {scan(79)}}, KeyCase{"EndTilde8", "\x1b[8~", {scan(79)}},
        KeyCase{"Insert", "\x1b[2~", {scan(82)}}, KeyCase{"Delete", "\x1b[3~", {scan(83)}},
        KeyCase{"PageUp", "\x1b[5~", {scan(73)}}, KeyCase{"PageDown", "\x1b[6~", {scan(81)}},
        KeyCase{"CtrlDelete", "\x1b[3;5~", {scan(83)}},
        // Function keys: xterm SS3 and CSI forms, VT220 numbers, the Linux console's "ESC [ [".
        KeyCase{"F1Ss3", "\x1bOP", {scan(59)}}, KeyCase{"F2Ss3", "\x1bOQ", {scan(60)}},
        KeyCase{"F3Ss3", "\x1bOR", {scan(61)}}, KeyCase{"F4Ss3", "\x1bOS", {scan(62)}},
        KeyCase{"ShiftF1Csi", "\x1b[1;2P", {scan(59)}},
        KeyCase{"F1to10Vt220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                {scan(59), scan(60), scan(61), scan(62), scan(63), scan(64), scan(65), scan(66), scan(67), scan(68)}},
        KeyCase{"F1to5Linux", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
                {scan(59), scan(60), scan(61), scan(62), scan(63)}},
        // Characters: Backspace in both forms, Enter in every form, Tab, UTF-8 into CP437.
        KeyCase{"DelIsBackspace", "\x7f", {8}}, KeyCase{"CtrlHIsBackspace", "\b", {8}},
        KeyCase{"CrIsEnter", "\r", {13}}, KeyCase{"LfIsEnter", "\n", {13}},
        KeyCase{"CrLfIsOneEnter", "a\r\nb", {'a', 13, 'b'}}, KeyCase{"TwoLfsAreTwoEnters", "\n\n", {13, 13}},
        KeyCase{"PlainText", "Yes 9\t", {'Y', 'e', 's', ' ', '9', 9}},
        KeyCase{"EAcute", "\xc3\xa9", {130}}, KeyCase{"LightShade", "\xe2\x96\x91", {176}},
        KeyCase{"NbspIs255", "\xc2\xa0", {255}},
        // Escape: alone, twice, before a character; and a sequence that is no key leaves nothing.
        KeyCase{"LoneEscape", "\x1b", {27}}, KeyCase{"TwoEscapes", "\x1b\x1b", {27, 27}},
        KeyCase{"EscapeThenCursor", "\x1b\x1b[A", {27, scan(72)}},
        KeyCase{"EscapeThenDigit", "\x1b" "1", {27, '1'}}, KeyCase{"EscapeThenBracketAlone", "\x1b[", {}},
        // Alt and a letter, as terminals send it: ESC and the letter at once give 0 and the letter's scan code.
        KeyCase{"AltV", "\x1bv", {scan(0x2F)}}, KeyCase{"AltShiftV", "\x1bV", {scan(0x2F)}},
        KeyCase{"AltD", "\x1b" "d", {scan(0x20)}}, KeyCase{"AltQBetweenText", "a\x1bqb", {'a', scan(0x10), 'b'}},
        KeyCase{"EscapeThenAlt", "\x1b\x1bv", {27, scan(0x2F)}}, KeyCase{"AltOAlone", "\x1bO", {scan(0x18)}},
        KeyCase{"AltLetterThenCursor", "\x1bz\x1b[A", {scan(0x2C), scan(72)}},
        KeyCase{"Cp437AltV", "\x1bv", {scan(0x2F)}, Charset::Cp437},
        KeyCase{"CsiWithFinalOnly", "\x1b[Ax", {scan(72), 'x'}},
        KeyCase{"UnknownCsiDropped", "a\x1b[99~b\x1b[5;3zc", {'a', 'b', 'c'}},
        KeyCase{"PrivateReplyDropped", "\x1b[?1;2cq", {'q'}}, KeyCase{"UnknownSs3Dropped", "\x1bOzq", {'q'}},
        KeyCase{"UnfinishedCsiDropped", "\x1b[1;", {}},
        KeyCase{"CsiCutByControl", "\x1b[1\rx", {13, 'x'}},
        KeyCase{"NulDropped", std::string("a\0b", 3), {'a', 'b'}},
        // Malformed or unmappable UTF-8 gives nothing, not stray bytes.
        KeyCase{"NoCp437Glyph", "\xe2\x82\xac!", {'!'}}, KeyCase{"StrayContinuation", "\x80\xbfz", {'z'}},
        KeyCase{"OverlongSlash", "\xc0\xaf/", {'/'}}, KeyCase{"CutUtf8", "\xc3z", {'z'}},
        KeyCase{"UnfinishedUtf8", "\xe2\x96", {}}, KeyCase{"SmileyGlyphIsNoControl", "\xe2\x98\xba.", {'.'}},
        // A CP437 terminal: bytes from 0x80 up are characters as they stand, not UTF-8; keys are unchanged.
        KeyCase{"Cp437Letters", "\x82\x81\xdb\xff", {0x82, 0x81, 0xdb, 0xff}, Charset::Cp437},
        KeyCase{"Cp437NoUtf8Decoding", "\xc3\xa9", {0xc3, 0xa9}, Charset::Cp437},
        KeyCase{"Cp437ByteAfterEscape", "\x1b\x82", {27, 0x82}, Charset::Cp437},
        KeyCase{"Cp437Keys", "\x1b[A\x1bOP\x7f\r\n\x1b", {scan(72), scan(59), 8, 13, 27}, Charset::Cp437}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, EveryLetterWithEscapeIsItsAltKey) {
    const int scans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                           0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) {
        for (char letter : {static_cast<char>('a' + i), static_cast<char>('A' + i)}) {
            SCOPED_TRACE(letter);
            EXPECT_EQ(decodeAll(std::string("\x1b") + letter), std::vector<int>{scan(scans[i])});
            EXPECT_EQ(altLetterKey(letter), scan(scans[i]));
        }
    }
    for (char other : {'@', '[', '`', '{', '0', ' ', '\x1b'}) EXPECT_EQ(altLetterKey(other), -1) << other;
}

TEST(KeyDecoder, EscapeWaitsForTheRestOfASequence) {
    KeyDecoder d;
    d.feed("\x1b");
    EXPECT_EQ(d.next(0).status, KeyDecoder::Status::Partial);
    EXPECT_EQ(d.next(KeyDecoder::escapeWaitMs - 1).status, KeyDecoder::Status::Partial);
    d.feed("[");
    EXPECT_EQ(d.next(0).status, KeyDecoder::Status::Partial);
    d.feed("B");
    KeyDecoder::Result r = d.next(0);
    ASSERT_EQ(r.status, KeyDecoder::Status::Key);
    EXPECT_EQ(r.key, scan(80));
    EXPECT_EQ(d.next(0).status, KeyDecoder::Status::Empty);
}

TEST(KeyDecoder, LoneEscapeExpiresToEscapeKey) {
    KeyDecoder d;
    d.feed("\x1b");
    ASSERT_EQ(d.next(KeyDecoder::escapeWaitMs - 1).status, KeyDecoder::Status::Partial);
    KeyDecoder::Result r = d.next(KeyDecoder::escapeWaitMs);
    ASSERT_EQ(r.status, KeyDecoder::Status::Key);
    EXPECT_EQ(r.key, 27);
    // Bytes arriving after the expiry start afresh.
    d.feed("[A");
    EXPECT_EQ(d.next(0).key, '[');
    EXPECT_EQ(d.next(0).key, 'A');
}

TEST(KeyDecoder, Utf8SplitAcrossReadsWaits) {
    KeyDecoder d;
    d.feed("\xe2\x96");
    EXPECT_EQ(d.next(0).status, KeyDecoder::Status::Partial);
    d.feed("\x93");
    EXPECT_EQ(d.next(0).key, 178);
}

// A script of reads: each entry gives bytes, or nothing (time-out), and the end.
class ScriptSource : public KeySource {
public:
    std::deque<std::string> reads; // "" stands for a read that times out
    int calls = 0;
    Read read(std::string& out, int) override {
        ++calls;
        if (reads.empty()) return Read::End;
        std::string next = reads.front();
        reads.pop_front();
        if (next.empty()) return Read::Timeout;
        out += next;
        return Read::Data;
    }
};

TEST(KeyReader, GivesKeysThenReportsTheEnd) {
    ScriptSource src;
    src.reads = {"a\x1b[", "A", "", "\r"};
    KeyReader reader(src);
    EXPECT_EQ(reader.nextKey(), 'a');
    EXPECT_EQ(reader.nextKey(), scan(72)); // the sequence came in two reads
    EXPECT_FALSE(reader.waitForKey(0));    // the time-out read
    EXPECT_FALSE(reader.ended());
    EXPECT_TRUE(reader.waitForKey(0));
    EXPECT_EQ(reader.nextKey(), 13);
    EXPECT_FALSE(reader.waitForKey(-1));
    EXPECT_TRUE(reader.ended());
    EXPECT_EQ(reader.nextKey(), -1);
}

TEST(KeyReader, EscapeAtTheEndOfInputIsTheEscapeKey) {
    ScriptSource src;
    src.reads = {"x\x1b"};
    KeyReader reader(src);
    EXPECT_EQ(reader.nextKey(), 'x');
    EXPECT_EQ(reader.nextKey(), 27);
    EXPECT_EQ(reader.nextKey(), -1);
}

TEST(KeyReader, TakesEscapeOnlyWhenItIsTheNextKeyTyped) {
    ScriptSource src;
    src.reads = {"", "a\x1b[A\x1b", "\x1b"};
    KeyReader reader(src);
    EXPECT_FALSE(reader.takeIfReady(27)) << "nothing typed";
    EXPECT_FALSE(reader.takeIfReady(27)) << "another key first";
    EXPECT_EQ(reader.nextKey(), 'a') << "and it stays queued";
    EXPECT_FALSE(reader.takeIfReady(27)) << "a cursor key starts with ESC but is no Escape";
    EXPECT_EQ(reader.nextKey(), scan(72));
    EXPECT_TRUE(reader.takeIfReady(27)); // the ESC and the next read's ESC: two Escape keys
    EXPECT_TRUE(reader.takeIfReady(27));
    EXPECT_FALSE(reader.takeIfReady(27));
    EXPECT_TRUE(reader.ended());
}

TEST(KeyReader, DiscardDropsKeysTypedAhead) {
    ScriptSource src;
    src.reads = {"abc", "def", ""};
    KeyReader reader(src);
    EXPECT_EQ(reader.nextKey(), 'a');
    reader.discardPending();
    EXPECT_FALSE(reader.waitForKey(0));
    EXPECT_TRUE(src.reads.empty());
}

// Reads from a script; an empty entry is a pause: the read waits out its time-out (at most 100 ms).
class PacedSource : public KeySource {
public:
    std::deque<std::string> reads;
    Read read(std::string& out, int timeoutMs) override {
        if (reads.empty()) return Read::End;
        std::string next = reads.front();
        reads.pop_front();
        if (next.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 || timeoutMs > 100 ? 100 : timeoutMs));
            return Read::Timeout;
        }
        out += next;
        return Read::Data;
    }
};

TEST(KeyReader, EscapeThenAPauseThenALetterIsEscapeAndTheLetter) {
    // Typed by hand, the pause after Escape is far beyond the wait: the Escape key, then the letter.
    PacedSource src;
    src.reads = {"\x1b", "", "v", "\x1b", "v"};
    KeyReader reader(src);
    EXPECT_EQ(reader.nextKey(), 27);
    EXPECT_EQ(reader.nextKey(), 'v');
    // The letter in a read of its own but at once: still Alt and the letter.
    EXPECT_EQ(reader.nextKey(), scan(0x2F));
    EXPECT_EQ(reader.nextKey(), -1);
}

// A source whose reads wait out their whole time-out, as poll does.
class WaitingSource : public KeySource {
public:
    std::vector<int> timeouts;
    Read read(std::string&, int timeoutMs) override {
        timeouts.push_back(timeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
        return Read::Timeout;
    }
};

TEST(KeyReader, WaitWithoutKeySleepsInsteadOfSpinning) {
    WaitingSource src;
    KeyReader reader(src);
    EXPECT_FALSE(reader.waitForKey(40));
    // A time-out rounded down would leave a sub-millisecond rest that zero-time reads spin through.
    EXPECT_LE(src.timeouts.size(), 3u);
    for (int t : src.timeouts) EXPECT_GT(t, 0);
}

} // namespace
} // namespace quillbox
