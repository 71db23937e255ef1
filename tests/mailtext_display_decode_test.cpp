// What the message screen makes of captured bytes: header values, the From field's fit, the text lines of
// MIME bodies, HTML, and input that is broken or built to be slow.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "mailtext/display_decode.h"
#include "support/base64.h"

namespace quillbox {
namespace {

using Lines = std::vector<std::string>;

struct HeaderCase {
    const char* name;
    std::string raw;
    std::string shown; // code page 437
    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class HeaderValue : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValue, IsDecodedForTheScreen) {
    EXPECT_EQ(decodeHeaderText(GetParam().raw), GetParam().shown);
}

// 7,500 "x" in base64: 10,000 characters.
std::string xsInBase64() {
    std::string text;
    for (int i = 0; i < 2500; ++i) text += "eHh4";
    return text;
}
const std::string base64OfXs = xsInBase64();

INSTANTIATE_TEST_SUITE_P(
    Rfc2047Examples, HeaderValue,
    ::testing::Values(
        HeaderCase{"AsciiQ", "=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>", "Keith Moore <moore@cs.utk.edu>"},
        HeaderCase{"Latin1QWithALetterCp437Lacks", "=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
                   "Keld Jorn Simonsen <keld@dkuug.dk>"},
        HeaderCase{"WordThenText", "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
                   "Andr\x82 Pirard <PIRARD@vm1.ulg.ac.be>"},
        // The folded Subject as the header scan joins it: two B words in two charsets.
        HeaderCase{"TwoBWordsTwoCharsets",
                   "=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?= "
                   "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
                   "If you can read this you understand the example."},
        HeaderCase{"TwoUmlauts", "=?ISO-8859-1?Q?Patrik_F=E4ltstr=F6m?= <paf@nada.kth.se>",
                   "Patrik F\x84ltstr\x94m <paf@nada.kth.se>"},
        HeaderCase{"HebrewInAComment", "Nathaniel Borenstein <nsb@thumper.bellcore.com> (=?iso-8859-8?b?7eXs+SDv4SDp7Oj08A==?=)",
                   "Nathaniel Borenstein <nsb@thumper.bellcore.com> (???? ?? ????\?)"},
        HeaderCase{"Alone", "(=?ISO-8859-1?Q?a?=)", "(a)"},
        HeaderCase{"WordThenLetter", "(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        HeaderCase{"AdjacentWordsJoin", "(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
        HeaderCase{"AdjacentWordsTwoSpaces", "(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
        HeaderCase{"AdjacentWordsTabAndSpace", "(=?ISO-8859-1?Q?a?=\t =?ISO-8859-1?Q?b?=)", "(ab)"},
        HeaderCase{"UnderscoreIsSpace", "(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
        HeaderCase{"SpaceInsideTheSecondWord", "(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Charsets, HeaderValue,
    ::testing::Values(
        HeaderCase{"Utf8B", "=?UTF-8?B?SsO8cmdlbiBHcsO2w58=?= <jg@example.org>", "J\x81rgen Gr\x94\xE1 <jg@example.org>"},
        HeaderCase{"CharacterSplitBetweenWords", "=?utf-8?b?SsM=?= =?UTF-8?B?vHJnZW4=?=", "J\x81rgen"},
        HeaderCase{"LowerCaseEverything", "=?utf-8?q?caf=c3=a9?=", "caf\x82"},
        HeaderCase{"LanguageAfterTheCharset", "=?US-ASCII*EN?Q?Keith_Moore?=", "Keith Moore"},
        HeaderCase{"Koi8R", "=?koi8-r?B?8NLJ18XU?=", "Privet"},
        HeaderCase{"WindowsPunctuation", "=?windows-1252?Q?=93Hi=94_=96_ok=85?=", "\"Hi\" - ok..."},
        HeaderCase{"MixedWithPlainText", "Re: =?iso-8859-2?q?=B3=F3d=BC?= and =?utf-8?q?=E2=82=AC5?=",
                   "Re: l\xA2" "dz and EUR5"},
        HeaderCase{"GluedToText", "Re:=?utf-8?q?Hi?=!", "Re:Hi!"},
        HeaderCase{"RawUtf8", "J\xC3\xBCrgen <jg@example.org>", "J\x81rgen <jg@example.org>"},
        HeaderCase{"RawUtf8CutAtTheEnd", "Gr\xC3\xB6\xC3", "Gr\x94?"},
        HeaderCase{"RawLatin1StandsAsCp437", "J\xFCrgen", "J\xFCrgen"},
        HeaderCase{"RawBlockArtStands", "\xDB\xB2\xB1\xB0 BBS", "\xDB\xB2\xB1\xB0 BBS"},
        HeaderCase{"WordAndRawUtf8", "=?iso-8859-1?q?=E9?= \xC3\xA9", "\x82 \x82"},
        HeaderCase{"LongWordDecoded", "=?utf-8?b?" + base64OfXs + "?=", std::string(7500, 'x')},
        // Charsets beyond the list, stateful ones included, by the platform converter's own names.
        HeaderCase{"Iso2022JpWord", "=?ISO-2022-JP?B?GyRCJiMmMiY4JkEbKEI=?= ok", "\xE2\xE4\xEA\xE0 ok"},
        HeaderCase{"Iso2022JpTwoWordsJoined", "=?iso-2022-jp?B?GyRCJiMmMhsoQg==?= =?ISO-2022-JP?B?GyRCJjgmQRsoQg==?=",
                   "\xE2\xE4\xEA\xE0"},
        HeaderCase{"ShiftJisWord", "=?Shift_JIS?B?g6GDsIO2g78=?=", "\xE2\xE4\xEA\xE0"},
        HeaderCase{"MailAliasOfShiftJis", "=?x-sjis?B?g6GDsIO2g78=?=", "\xE2\xE4\xEA\xE0"},
        HeaderCase{"UnknownCharsetButUtf8", "=?x-unknown?q?Zo=C3=AB?=", "Zo\x89"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Malformed, HeaderValue,
    ::testing::Values(
        HeaderCase{"UnknownEncoding", "=?utf-8?x?abc?= z", "=?utf-8?x?abc?= z"},
        HeaderCase{"NeverEnds", "=?utf-8?q?unterminated", "=?utf-8?q?unterminated"},
        HeaderCase{"BadBase64", "=?utf-8?b?!!!?=", "=?utf-8?b?!!!?="},
        HeaderCase{"Base64OfSixBits", "=?utf-8?b?QUJDR?=", "=?utf-8?b?QUJDR?="},
        HeaderCase{"BadHexInQ", "=?utf-8?q?bad=ZZhex?=", "=?utf-8?q?bad=ZZhex?="},
        HeaderCase{"NoCharset", "=??q?x?=", "=??q?x?="},
        HeaderCase{"SpaceInside", "=?utf-8?q?with space?=", "=?utf-8?q?with space?="},
        HeaderCase{"BrokenThenGood", "=?utf-8?q?a =?utf-8?q?b?=", "=?utf-8?q?a b"},
        HeaderCase{"UnknownCharsetShowsItsBytes", "=?x-klingon?q?Qapla=27?=", "Qapla'"},
        HeaderCase{"LongWordNeverEnds", "=?utf-8?q?" + std::string(10000, 'a'), "=?utf-8?q?" + std::string(10000, 'a')},
        HeaderCase{"ControlsInAWord", "=?utf-8?q?a=0Db=1Bc=07d=09e?=", "a?b?c?d e"},
        HeaderCase{"NulBytes", std::string("a\0b", 3), "a?b"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(FromField, KeepsTheAddressVisible) {
    const struct {
        std::string from;
        std::string shown;
    } cases[] = {
        {"Ada Okafor <ada@example.com>", "Ada Okafor <ada@example.com>"},
        {"J\x81rgen Gro\xE1mann-Schmidtlein von Oberhausen <jg@example.org>", "J\x81rgen Gro\xE1mann-Schmidt <jg@example.org>"},
        {"\"Vogt, Lena (Marketing and Communications)\" <lena@example.net>", "Vogt, Lena (Marketing <lena@example.net>"},
        {"A name that is long enough <jg@example.org> (work address)", "A name that is long eno <jg@example.org>"},
        {"Someone <a.very.long.address.that.goes.on.and.on@example.com>", "<a.very.long.address.that.goes.on.and.on"},
        {std::string(50, ' ') + "<x@example.org>", "<x@example.org>"},
        {"no.brackets.but.a.very.long.address@example.com (Some Name)", "no.brackets.but.a.very.long.address@exam"},
    };
    for (const auto& c : cases) {
        const std::string shown = fitAddress(c.from, 40);
        EXPECT_EQ(shown, c.shown) << c.from;
        EXPECT_LE(shown.size(), 40u) << c.from;
    }
}

// A capture as the fetch writes it: header, empty line, body lines, the closing "." when closed.
std::string capture(const Lines& header, const Lines& body, bool closed = true) {
    std::string bytes;
    for (const auto& line : header) bytes += line + "\r\n";
    bytes += "\r\n";
    for (const auto& line : body) bytes += line + "\r\n";
    if (closed) bytes += ".\r\n";
    return bytes;
}

TEST(Capture, SplitsAtTheFirstEmptyLine) {
    const CapturedMessage m = splitCapture("Subject: a\r\nX: b\r\n\r\nline 1\r\n\r\n..dot\r\n.\r\n");
    EXPECT_EQ(m.header, (Lines{"Subject: a", "X: b"}));
    EXPECT_EQ(m.body, (Lines{"line 1", "", "..dot", "."}));
    EXPECT_TRUE(m.closed);
    EXPECT_EQ(m.messageLines(), 3u);
    // Cut off by a closed connection: no closing line, a last line without its end.
    const CapturedMessage cut = splitCapture("Subject: a\n\nhalf");
    EXPECT_EQ(cut.body, Lines{"half"});
    EXPECT_FALSE(cut.closed);
    EXPECT_EQ(cut.messageLines(), 1u);
}

struct BodyCase {
    const char* name;
    Lines header;
    Lines body;
    Lines shown;
    bool complete;
    long textStart;
    friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class BodyText : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyText, ShowsTheFirstLinesOfTheText) {
    const BodyCase& c = GetParam();
    const MessageText text = messageText(splitCapture(capture(c.header, c.body)), 5);
    EXPECT_EQ(text.lines, c.shown);
    EXPECT_EQ(text.complete, c.complete);
    EXPECT_EQ(text.textStart, c.textStart);
}

const Lines plainUtf8 = {"MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8"};
const Lines alternative = {"MIME-Version: 1.0", "Content-Type: multipart/alternative; boundary=\"=_b1\""};

INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyText,
    ::testing::Values(
        // Mail without MIME shows its bytes as they stand, the reply's framing undone.
        BodyCase{"NoMimeAsTheyStand", {"Subject: x"}, {"Hello", "..dot", "\xDB\xB2\xB1 art"},
                 {"Hello", ".dot", "\xDB\xB2\xB1 art"}, true, 0},
        BodyCase{"PlainUtf8WithoutFraming", plainUtf8, {"Gr\xC3\xBC\xC3\x9F", "..dot", "", "x"},
                 {"Gr\x81\xE1", ".dot", "", "x"}, false, 0},
        BodyCase{"QuotedPrintableSoftBreaks",
                 {"Content-Type: text/plain; charset=ISO-8859-1", "Content-Transfer-Encoding: quoted-printable"},
                 {"Voil=E0 le r=E9sum=E9 d'une tr=", "=E8s longue ligne", "=3D and tab=09end  ", "x=", "y"},
                 {"Voil\x85 le r\x82sum\x82 d'une tr\x8As longue ligne", "= and tab end", "xy"}, false, 0},
        BodyCase{"Base64SplitAcrossLines",
                 {"Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: BASE64"},
                 {"SGFsbG8gSsO2c", "mcsDQoNCndpZSBnZWh0J3M/DQpaZWlsZ", "SB2aWVyDQpaZWlsZSBmw7xuZg0KWmVpbGUgc2VjaHMNCg=="},
                 {"Hallo J\x94rg,", "", "wie geht's?", "Zeile vier", "Zeile f\x81nf"}, true, 0},
        BodyCase{"MultipartFirstPlainPart", alternative,
                 {"This is a multi-part message in MIME format.", "", "--=_b1",
                  "Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: quoted-printable", "",
                  "Gr=FC=DFe", "--=_b1", "Content-Type: text/html", "", "<p>html</p>", "--=_b1--"},
                 {"Gr\x81\xE1" "e"}, true, 6},
        BodyCase{"PlainAfterHtml", alternative,
                 {"--=_b1", "Content-Type: text/html", "", "<p>html</p>", "--=_b1", "Content-Type: text/plain", "",
                  "plain", "--=_b1--"},
                 {"plain"}, true, 7},
        BodyCase{"NestedMultipart",
                 {"Content-Type: multipart/mixed;", "\tboundary=\"outer\""},
                 {"--outer", "Content-Type: multipart/alternative; boundary=inner", "", "--inner",
                  "content-type: TEXT/PLAIN;", " CHARSET=\"utf-8\"", "Content-Transfer-Encoding: base64", "",
                  "R3LDvMOfZSBhdXMgS8O2bG4NCg==", "--inner", "Content-Type: text/html", "", "<b>html</b>",
                  "--inner--", "--outer", "Content-Type: application/pdf", "", "JVBERi0=", "--outer--"},
                 {"Gr\x81\xE1" "e aus K\x94ln"}, true, 8},
        BodyCase{"HtmlOnly",
                 {"Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: 8bit"},
                 {"<html><head><title>Newsletter</title>", "<style>p { color: red; }</style></head>",
                  "<body><p>Hello&nbsp;<b>J&ouml;rg</b>,</p><p>caf\xC3\xA9 &amp; more&hellip;</p>",
                  "<div>one</div><div>two<br>three</div></body></html>"},
                 {"Hello J\x94rg,", "caf\x82 & more...", "one", "two", "three"}, true, 0},
        BodyCase{"HtmlOnlyPartWithMetaCharset", alternative,
                 {"--=_b1", "Content-Type: text/html", "Content-Transfer-Encoding: quoted-printable", "",
                  "<html><head><meta charset=3D\"windows-1252\"></head><body>=93Quoted=94 =80 5</bo=", "dy>", "--=_b1--"},
                 {"\"Quoted\" EUR 5"}, true, 4},
        BodyCase{"UnknownCharsetStands", {"Content-Type: text/plain; charset=x-klingon"}, {"\xDB\xDB Qapla'"},
                 {"\xDB\xDB Qapla'"}, false, 0},
        BodyCase{"NoCharsetStandsAsCp437", {"Content-Type: text/plain", "Content-Transfer-Encoding: 8bit"},
                 {"\xC9\xCD\xCD\xBB", "\xBA\x01\x03\xBA"}, {"\xC9\xCD\xCD\xBB", "\xBA\x01\x03\xBA"}, false, 0},
        BodyCase{"NotText", {"Content-Type: application/pdf", "Content-Transfer-Encoding: base64"}, {"JVBERi0xLjQ="},
                 {}, true, -1},
        BodyCase{"ControlBytes", {"Content-Type: text/plain"}, {std::string("a\0b\x1B[31mred\x08\x07\tend", 17)},
                 {"a?b?[31mred?? end"}, false, 0},
        // Raw UTF-8 in no declared charset is read as UTF-8, as the header values are.
        BodyCase{"RawUtf8WithoutMime", {"Subject: =?utf-8?q?Zo=C3=AB?="}, {"Merhaba! \xC3\x87" "ay i\xC3\xA7" "elim mi?"},
                 {"Merhaba! \x80" "ay i\x87" "elim mi?"}, true, 0},
        BodyCase{"RawUtf8InTextWithoutCharset", {"Content-Type: text/plain"}, {"Zo\xC3\xAB \xC3\x87" "elik"},
                 {"Zo\x89 \x80" "elik"}, false, 0},
        BodyCase{"ArtNextToUtf8StandsAsCp437", {"Subject: art"}, {"\xC3\xA9t\xC3\xA9", "\xDB\xB2\xB1\xB0 BBS"},
                 {"\xC3\xA9t\xC3\xA9", "\xDB\xB2\xB1\xB0 BBS"}, true, 0},
        // Charsets the platform converter knows beyond the list.
        BodyCase{"Iso2022Jp", {"Content-Type: text/plain; charset=ISO-2022-JP", "Content-Transfer-Encoding: 7bit"},
                 {"\x1B$B&#&2&8&A\x1B(B ok", "plain \x1B$B&#\x1B(B"}, {"\xE2\xE4\xEA\xE0 ok", "plain \xE2"}, false, 0},
        BodyCase{"ShiftJis", {"Content-Type: text/plain; charset=\"shift_jis\"", "Content-Transfer-Encoding: 8bit"},
                 {"\x83\xA1\x83\xB0\x83\xB6\x83\xBF ok"}, {"\xE2\xE4\xEA\xE0 ok"}, false, 0},
        BodyCase{"EucJpBase64", {"Content-Type: text/plain; charset=euc-jp", "Content-Transfer-Encoding: base64"},
                 {"pqOmsqa4psEgb2sK"}, {"\xE2\xE4\xEA\xE0 ok"}, false, 0},
        // RFC 2231 parameters: extended, continued, with a charset and a language.
        BodyCase{"SignedWithExtendedBoundary",
                 {"MIME-Version: 1.0", "Content-Type: multipart/signed; protocol=\"application/pgp-signature\";",
                  " micalg=pgp-sha256; boundary*=utf-8''sig%2Dpart"},
                 {"This is an OpenPGP/MIME signed message (RFC 4880 and 3156)", "--sig-part",
                  "Content-Type: text/plain; charset=utf-8", "", "Signed text", "--sig-part",
                  "Content-Type: application/pgp-signature; name=\"signature.asc\"", "", "-----BEGIN PGP SIGNATURE-----",
                  "--sig-part--"},
                 {"Signed text"}, true, 4},
        BodyCase{"ContinuedBoundaryAndExtendedCharset",
                 {"Content-Type: multipart/mixed; boundary*0=\"=_abc\";", "\tboundary*1=\"def\""},
                 {"--=_abcdef", "Content-Type: text/plain; charset*=iso-8859-1'fr'iso-8859-1", "", "caf\xE9",
                  "--=_abcdef--"},
                 {"caf\x82"}, true, 3},
        // A forwarded message: its first text part is the text; its own header is not.
        BodyCase{"ForwardedMessagePart",
                 {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"fwd\""},
                 {"--fwd", "Content-Type: message/rfc822", "Content-Disposition: inline", "",
                  "From: Ada Okafor <ada@example.com>", "Subject: Test", "MIME-Version: 1.0",
                  "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
                  "Testing email forwarding with caf=C3=A9", "--fwd--"},
                 {"Testing email forwarding with caf\x82"}, true, 10},
        BodyCase{"ForwardedMultipartAfterAnAttachment",
                 {"Content-Type: multipart/mixed; boundary=outer"},
                 {"--outer", "Content-Type: image/png", "", "iVBORw0=", "--outer", "Content-Type: message/rfc822", "",
                  "Subject: inner", "Content-Type: multipart/alternative; boundary=inner", "", "--inner",
                  "Content-Type: text/html", "", "<p>inner html</p>", "--inner", "Content-Type: text/plain", "",
                  "inner plain", "--inner--", "--outer--"},
                 {"inner plain"}, true, 17},
        BodyCase{"WholeMessageIsAForward", {"Content-Type: message/rfc822"},
                 {"From: someone@example.org", "Subject: old", "", "Forwarded as it was"},
                 {"Forwarded as it was"}, false, 3},
        BodyCase{"ForwardOfSomethingNotText", {"Content-Type: message/rfc822"},
                 {"Content-Type: application/pdf", "", "JVBERi0="}, {}, true, -1}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    BrokenBodies, BodyText,
    ::testing::Values(
        BodyCase{"TruncatedBase64", {"Content-Type: text/plain", "Content-Transfer-Encoding: base64"},
                 {"SGVsbG8gV29y"}, {"Hello Wor"}, false, 0},
        // No boundary line ever came: the lines as they stand are all there is to read.
        BodyCase{"BoundaryNeverComes", alternative, {"preamble", "--other", "Content-Type: text/plain", "", "text"},
                 {"preamble", "--other", "Content-Type: text/plain", "", "text"}, false, -1},
        BodyCase{"BoundaryCutInTheHeader", {"Content-Type: multipart/mixed; boundary=\"----=_Part_12"},
                 {"------=_Part_1234", "Content-Type: text/plain", "", "Hello"},
                 {"------=_Part_1234", "Content-Type: text/plain", "", "Hello"}, false, -1},
        BodyCase{"BoundaryNeverComesAfterTheTransferEncoding",
                 {"Content-Type: multipart/mixed; boundary=x", "Content-Transfer-Encoding: quoted-printable"},
                 {"caf=C3=A9 cr=", "=C3=A8me"}, {"caf\x82 cr\x8Ame"}, false, -1},
        BodyCase{"NoClosingBoundary", alternative, {"--=_b1", "", "default is text/plain", "more"},
                 {"default is text/plain", "more"}, false, 2},
        BodyCase{"PartHeaderNeverEnds", alternative, {"--=_b1", "Content-Type: text/plain", "Content-ID: <x>"},
                 {}, false, -1},
        BodyCase{"MultipartWithoutBoundaryStandsAsText", {"Content-Type: multipart/mixed"}, {"--x", "", "text"},
                 {"--x", "", "text"}, false, 0},
        BodyCase{"MultipartWithAnEmptyBoundary", {"Content-Type: multipart/mixed; boundary=\"\""}, {"text"}, {"text"},
                 false, 0},
        BodyCase{"ClosedWithoutText", alternative, {"--=_b1", "Content-Type: image/png", "", "iVBORw0=", "--=_b1--", "epilogue"},
                 {}, true, -1}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// What the fetch will ask: whether more lines of the message could change what is shown.
TEST(BodyText, TellsWhetherMoreLinesAreNeeded) {
    const Lines header = alternative;
    const Lines start = {"preamble", "--=_b1", "Content-Type: text/plain", "", "one", "two"};
    // The reply stops inside the text part: more lines are needed, and the text starts at body line 4.
    MessageText text = messageText(splitCapture(capture(header, start)), 5);
    EXPECT_EQ(text.lines, (Lines{"one", "two"}));
    EXPECT_FALSE(text.complete);
    EXPECT_EQ(text.textStart, 4);
    // The same with enough lines: complete, whatever follows.
    Lines longer = start;
    for (const char* line : {"three", "four", "five", "six"}) longer.push_back(line);
    text = messageText(splitCapture(capture(header, longer)), 5);
    EXPECT_EQ(text.lines.size(), 5u);
    EXPECT_TRUE(text.complete);
    // The reply stops before any part: the text has not been reached.
    text = messageText(splitCapture(capture(header, {"preamble", "--=_b1", "Content-Type: text/plain"})), 5);
    EXPECT_TRUE(text.lines.empty());
    EXPECT_FALSE(text.complete);
    EXPECT_EQ(text.textStart, -1);
    // Base64 cut inside its fifth line: five lines shown, the last one not yet whole.
    const Lines base64Header = {"Content-Type: text/plain", "Content-Transfer-Encoding: base64"};
    text = messageText(splitCapture(capture(base64Header, {"MQoyCjMKNAo1NTU1"})), 5); // "1\n2\n3\n4\n5555"
    EXPECT_EQ(text.lines, (Lines{"1", "2", "3", "4", "5555"}));
    EXPECT_FALSE(text.complete);
    text = messageText(splitCapture(capture(base64Header, {"MQoyCjMKNAo1NTU1Cg=="})), 5); // "...5555\n"
    EXPECT_TRUE(text.complete);
}

// A boundary that comes after the first lines of TOP: the lines before it are not taken for the text
// while the reply can still grow, and the text comes once the boundary does.
TEST(BodyText, ALateBoundaryKeepsTheFetchAsking) {
    const Lines header = {"MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=late"};
    Lines body = {"This is a multi-part message in MIME format.", "", "If you can read this, your mail program",
                  "does not understand MIME.", "", "More preamble", "and more"};
    // Seven lines as asked, no closing ".": the message goes on, and nothing here is final.
    MessageText text = messageText(splitCapture(capture(header, body, false)), 5);
    EXPECT_FALSE(text.complete);
    EXPECT_EQ(text.textStart, -1);
    EXPECT_EQ(text.lines.size(), 5u); // what the screen would show if the server gave no more
    EXPECT_EQ(text.lines[0], "This is a multi-part message in MIME format.");
    // The longer reply reaches the boundary and the part.
    for (const char* line : {"--late", "Content-Type: text/plain", "", "the real text", "--late--"}) body.push_back(line);
    text = messageText(splitCapture(capture(header, body)), 5);
    EXPECT_EQ(text.lines, Lines{"the real text"});
    EXPECT_TRUE(text.complete);
    EXPECT_EQ(text.textStart, 10);
    // A forward cut inside the forwarded header: the text is not reached yet.
    text = messageText(splitCapture(capture({"Content-Type: message/rfc822"}, {"From: a@example.org", "Subject: b"}, false)), 5);
    EXPECT_TRUE(text.lines.empty());
    EXPECT_FALSE(text.complete);
    EXPECT_EQ(text.textStart, -1);
}

TEST(MimeParameters, Rfc2045AndRfc2231Forms) {
    const struct {
        const char* field;
        const char* name;
        bool found;
        std::string value;
        std::string charset;
    } cases[] = {
        {"text/plain; charset=utf-8", "charset", true, "utf-8", ""},
        {"text/plain; CHARSET = \"ISO-8859-1\" ; format=flowed", "charset", true, "ISO-8859-1", ""},
        {"multipart/mixed; boundary=\"a\\\"b;c\"", "boundary", true, "a\"b;c", ""},
        {"application/pdf; name*=utf-8''%E2%82%AC%20rates.pdf", "name", true, "\xE2\x82\xAC rates.pdf", "utf-8"},
        {"application/pdf; name*=iso-8859-1'de'Gr%FC%DFe", "NAME", true, "Gr\xFC\xDF" "e", "iso-8859-1"},
        {"message/external-body; URL*0=\"ftp://\"; URL*1=\"example.org/x\"", "url", true, "ftp://example.org/x", ""},
        {"x/y; title*1*=%A9; title*0*=utf-8'en'caf%C3; title*2=\".txt\"", "title", true, "caf\xC3\xA9.txt", "utf-8"},
        {"x/y; title*0=\"a\"; title*2=\"c\"", "title", true, "a", ""},
        {"x/y; title*0=\"a\"; title*0=\"b\"; title*1=c", "title", true, "ac", ""},
        {"x/y; name=\"fallback.txt\"; name*=utf-8''real.txt", "name", true, "real.txt", "utf-8"},
        {"x/y; name*=''100%zz%4", "name", true, "100%zz%4", ""},
        {"x/y; name*=no-apostrophes%21", "name", true, "no-apostrophes!", ""},
        {"x/y; name*x=bad; filename=f", "name", false, "", ""},
        {"x/y; charset", "charset", false, "", ""},
        {"text/plain", "charset", false, "", ""},
    };
    for (const auto& c : cases) {
        const MimeParameter parameter = mimeParameter(c.field, c.name);
        EXPECT_EQ(parameter.found, c.found) << c.field;
        EXPECT_EQ(parameter.value, c.value) << c.field;
        EXPECT_EQ(parameter.charset, c.charset) << c.field;
    }
}

TEST(Html, ReducedToText) {
    const struct {
        std::u32string html;
        std::u32string text;
    } cases[] = {
        {U"a<br>b<br><br><br><br>c", U"a\nb\n\nc"},
        {U"<br><br><p>first</p>", U"first\n"},
        {U"<div>x</div>\n\n<div>  y  </div>", U"x\ny\n"},
        {U"&lt;&gt;&quot;&#233;&#xE9;&#X41;&eacute;&hellip;&bogus;&amp&#;", U"<>\"\u00E9\u00E9A\u00E9\u2026&bogus;&amp&#;"},
        {U"&#150; &#0; &#x110000; &#xD800;", U"\u2013 \uFFFD \uFFFD \uFFFD"},
        {U"a<!-- <p>hidden</p> -->b<script>if (a<b) x();</script>c<SCRIPT>y</SCRIPT>d", U"abcd"},
        {U"<head><meta charset=utf-8><body>Text", U"Text"},
        {U"<a href=\"x>y\" title='z>w'>link</a>", U"link"},
        {U"a < b and c>d", U"a < b and c>d"},
        {U"<tr><td>a</td><td>b</td></tr>", U"a b\n"},
        {U"text <b", U"text"},
        {U"x<!-- y", U"x"},
        {U"<style>never closed", U""},
        {U"<!DOCTYPE html><?xml x?>t", U"t"},
    };
    for (const auto& c : cases) EXPECT_EQ(htmlToText(c.html), c.text);
}

TEST(TransferEncodings, DecodeAsWritten) {
    EXPECT_EQ(decodeQuotedPrintable({"a=3D=3db=", "c =20 ", "bad=G1=", "=\t", "end=4"}), "a==bc  \nbad=G1end=4\n");
    EXPECT_EQ(decodeBase64("SGVs\r\nbG8=\r\n"), "Hello");
    EXPECT_EQ(decodeBase64("SGk=SGk="), "HiHi"); // pieces each padded, as some senders join them
    EXPECT_EQ(decodeBase64("S*G-k"), "Hi");
    EXPECT_EQ(decodeBase64("S"), "");
}

// Input built so that a decoder that looks back or searches again takes quadratic time: a million bytes of
// each is decoded as best it can be (a quadratic decoder would run into the test's time-out; speed itself
// is for the benchmark, not for a timed test).
TEST(BadInput, MillionByteHostileInputIsShownAsItCanBe) {
    std::string words;
    for (int i = 0; i < 100000; ++i) words += "=?a?q?=?";
    std::string charsets(1000000, 'a');
    charsets.insert(0, "=?");
    EXPECT_FALSE(decodeHeaderText(words).empty());
    EXPECT_EQ(decodeHeaderText(charsets).size(), charsets.size());
    EXPECT_EQ(decodeHeaderText(std::string(1000000, '=')).size(), 1000000u);

    std::u32string heads;
    for (int i = 0; i < 100000; ++i) heads += U"<head><body>";
    EXPECT_EQ(htmlToText(heads), U"");
    EXPECT_EQ(htmlToText(std::u32string(1000000, U'<')).size(), 1000000u);
    std::u32string styles;
    for (int i = 0; i < 100000; ++i) styles += U"<style></style>";
    EXPECT_EQ(htmlToText(styles), U"");
    EXPECT_EQ(htmlToText(std::u32string(1000000, U'&')).size(), 1000000u);

    Lines body;
    for (int level = 0; level < 1000; ++level) {
        body.push_back("--b" + std::to_string(level));
        body.push_back("Content-Type: multipart/mixed; boundary=b" + std::to_string(level + 1));
        body.push_back("");
    }
    for (int i = 0; i < 100000; ++i) body.push_back("--b0x");
    const MessageText text = messageText(splitCapture(capture({"Content-Type: multipart/mixed; boundary=b0"}, body)), 5);
    EXPECT_TRUE(text.lines.empty());
}

} // namespace
} // namespace quillbox
