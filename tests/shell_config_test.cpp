// The settings loader: the file's format as the setup writes it and as people edit it, and its reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mailbox/settings.h"
#include "oauth/settings.h"
#include "shell/config.h"
#include "shell_test_helpers.h"
#include "terminal/console_memory.h"

namespace quillbox {
namespace {

using test::TempWorkDir;
using test::writeFileBytes;
using test::writePrivateFile;

// The four lines a complete file needs, with any of them replaced.
std::string settingsFile(const std::string& server = "popserver      mail.example.org",
                         const std::string& name = "popname        kesh",
                         const std::string& pass = "poppass        secret",
                         const std::string& timeout = "timeout        120") {
    return "; comment\r\n" + server + "\r\n" + name + "\r\n" + pass + "\r\n" + timeout + "\r\n" +
           "End of Config File.\r\n";
}

const std::string noReport;
std::string report(const std::string& words) {
    return "Oops!  \"" + words + "\" was not defined, please check QUILLBOX.CFG!\a\a\r\n";
}
std::string nulReport(const std::string& key) {
    return "Oops!  \"" + key + "\" must be free of NUL bytes, please check QUILLBOX.CFG!\a\a\r\n";
}
using namespace std::string_literals;

struct LoadCase {
    const char* name;
    std::string file;
    std::string server, logon, password;
    int timeout;
    std::string report;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, FillsFieldsAndReportsFirstUndefined) {
    const LoadCase& c = GetParam();
    TempWorkDir dir;
    writePrivateFile("quillbox.cfg", c.file);
    MemoryConsole& console = openMemoryConsole();
    mailboxSettings() = {"stale", "stale", "stale", 99,  PopSecurity::tls, 1, std::nullopt, "stale", true,
                         AuthChoice::xoauth2, "stale", true}; // every load starts from empty fields

    EXPECT_EQ(loadSettings(configFileName), LoadOutcome::loaded);

    const MailboxSettings& s = mailboxSettings();
    EXPECT_EQ(s.popserver, c.server);
    EXPECT_EQ(s.popname, c.logon);
    EXPECT_EQ(s.poppass, c.password);
    EXPECT_EQ(s.timeout, c.timeout);
    EXPECT_EQ(console.output, c.report);
    EXPECT_EQ(console.beeps, static_cast<int>(std::count(c.report.begin(), c.report.end(), '\a')));
}

const std::string longComment = ";" + std::string(299, 'c');
const std::string longPassword = "poppass " + std::string(292, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettings,
    ::testing::Values(
        LoadCase{"Complete", settingsFile(), "mail.example.org", "kesh", "secret", 120, noReport},
        LoadCase{"KeysInCapitals",
                 settingsFile("POPSERVER a.b", "PopName k2", "POPPASS pw", "TimeOut 30"), "a.b", "k2", "pw", 30,
                 noReport},
        LoadCase{"SemicolonAfterSpacesIsNoComment", settingsFile("   ;popserver mail.example.org"), "", "kesh",
                 "secret", 120, report("Please define your POP3 server")},
        LoadCase{"TwoWordPassword", settingsFile("popserver m", "popname n", "poppass   two words  "), "m", "n",
                 "two words", 120, noReport},
        LoadCase{"PasswordKeyWithoutValue", settingsFile("popserver m", "popname n", "poppass"), "m", "n", "", 120,
                 report("Please define your POP3 password")},
        LoadCase{"TabSeparator", settingsFile("popserver\tmail.example.org", "\tpopname\t\tkesh"),
                 "mail.example.org", "kesh", "secret", 120, noReport},
        LoadCase{"Timeout30s", settingsFile("popserver m", "popname n", "poppass p", "timeout 30s"), "m", "n", "p",
                 0, report("Please define your POP3 Timeout value")},
        LoadCase{"TimeoutAbc", settingsFile("popserver m", "popname n", "poppass p", "timeout abc"), "m", "n", "p",
                 0, report("Please define your POP3 Timeout value")},
        LoadCase{"TimeoutNegative", settingsFile("popserver m", "popname n", "poppass p", "timeout -5"), "m", "n",
                 "p", -5, noReport},
        LoadCase{"TimeoutHex", settingsFile("popserver m", "popname n", "poppass p", "timeout $1E"), "m", "n", "p",
                 30, noReport},
        LoadCase{"OnlyComments", ";\r\n; nothing here\r\n;popserver x\r\n", "", "", "", 0,
                 report("Please define your POP3 server")},
        LoadCase{"EmptyFile", "", "", "", "", 0, report("Please define your POP3 server")},
        LoadCase{"RepeatedKeyLastWins", settingsFile() + "popserver second.example.org\r\n", "second.example.org",
                 "kesh", "secret", 120, noReport},
        LoadCase{"NoLogonName", settingsFile("popserver m", ";"), "m", "", "secret", 120,
                 report("Please define your POP3 Logon name")},
        LoadCase{"OnlyFirstUndefinedReported", "timeout 0\r\n", "", "", "", 0,
                 report("Please define your POP3 server")},
        // Cut at 255: the rest of a long line is skipped, not read as a line of its own.
        LoadCase{"LongLinesCut", longComment + "popserver evil\r\n" + settingsFile("popserver m", "popname n",
                                                                                    longPassword),
                 "m", "n", std::string(247, 'p'), 120, noReport},
        LoadCase{"LineFeedOnlyAndNoFinalLineEnd", "popserver m\npopname n\npoppass p\ntimeout 7", "m", "n", "p", 7,
                 noReport},
        // A NUL byte would go out inside USER or PASS: the value is refused, the key named, and the field
        // then counts as undefined.
        LoadCase{"NulInServer", settingsFile("popserver mail.example.org\0evil"s), "", "kesh", "secret", 120,
                 nulReport("popserver") + report("Please define your POP3 server")},
        LoadCase{"NulInLogonName", settingsFile("popserver m", "popname \0kesh"s), "m", "", "secret", 120,
                 nulReport("popname") + report("Please define your POP3 Logon name")},
        LoadCase{"NulInPasswordAfterAGoodOne", settingsFile() + "PopPass se\0cret\r\n"s, "mail.example.org", "kesh",
                 "", 120, nulReport("poppass") + report("Please define your POP3 password")},
        LoadCase{"NulInTimeout", settingsFile("popserver m", "popname n", "poppass p", "timeout 12\0"s), "m", "n",
                 "p", 0, nulReport("timeout") + report("Please define your POP3 Timeout value")},
        LoadCase{"NulOutsideValuesIsNoError", "; a comment \0\r\nfoo a\0b\r\n"s + settingsFile(), "mail.example.org",
                 "kesh", "secret", 120, noReport}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// The optional keys refuse a NUL byte the same way; each field then holds what no setting gives, but for
// the security mode, which stays on TLS or nothing.
TEST(LoadSettingsValue, NulInOptionalValueIsRefused) {
    TempWorkDir dir;
    const std::string good = "popsecurity none\r\npopport 2110\r\npoptlsfingerprint " + std::string(64, 'a') +
                             "\r\npopcafile quillbox.cfg\r\n";
    const std::string bad = "popsecurity none\0\r\npopport 21\00\r\npoptlsfingerprint \0"s + std::string(64, 'a') +
                            "\r\npopcafile quillbox.cfg\0.pem\r\n"s;
    writePrivateFile("quillbox.cfg", settingsFile() + good + bad);
    MemoryConsole& console = openMemoryConsole();
    ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);
    const MailboxSettings& s = mailboxSettings();
    EXPECT_EQ(s.popsecurity, PopSecurity::starttls);
    EXPECT_EQ(s.popport, 0);
    EXPECT_FALSE(s.poptlsfingerprint.has_value());
    EXPECT_TRUE(s.pinMalformed); // no check without the pin that was meant
    EXPECT_EQ(s.popcafile, "");
    EXPECT_EQ(console.output, nulReport("popsecurity") + nulReport("popport") + nulReport("poptlsfingerprint") +
                                  nulReport("popcafile"));
}

// The OAuth2 keys: read in any case, values kept whole (past the 15 columns of a key), each load starting
// from none; a bad provider or CA file is reported as the other optional keys are.
TEST(LoadSettingsValue, OAuthKeys) {
    TempWorkDir dir;
    const std::string client = "1234567890-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
    const std::string authorize = "https://auth.example.org/realms/bbs/protocol/openid-connect/auth";
    writePrivateFile("quillbox.cfg", settingsFile() + "POPOAUTH Custom\r\npopoauthclient " + client +
                                         "\r\npopoauthsecret GOCSPX-s3cr3t value\r\n"
                                         "popoauthdevice\thttps://auth.example.org/device\r\n"
                                         "popoauthauthorize " + authorize + "\r\n"
                                         "popoauthtoken https://auth.example.org/token\r\n"
                                         "popoauthscope https://mail.google.com/ offline_access\r\n"
                                         "popoauthcafile quillbox.cfg\r\n");
    MemoryConsole& console = openMemoryConsole();
    oauth::settings().provider = oauth::Provider::google;
    ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);
    const oauth::Settings& s = oauth::settings();
    EXPECT_EQ(s.provider, oauth::Provider::custom);
    EXPECT_EQ(s.client, client);
    EXPECT_EQ(s.secret, "GOCSPX-s3cr3t value");
    EXPECT_EQ(s.device, "https://auth.example.org/device");
    EXPECT_EQ(s.authorize, authorize);
    EXPECT_EQ(s.token, "https://auth.example.org/token");
    EXPECT_EQ(s.scope, "https://mail.google.com/ offline_access");
    EXPECT_EQ(s.caFile, "quillbox.cfg");
    EXPECT_EQ(console.output, noReport);

    writePrivateFile("quillbox.cfg", settingsFile() + "popoauth yahoo\r\npopoauthcafile missing.pem\r\n"
                                                      "popoauthclient a\0b\r\n"s);
    MemoryConsole& second = openMemoryConsole();
    ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);
    EXPECT_EQ(oauth::settings().provider, oauth::Provider::none);
    EXPECT_EQ(oauth::settings().client, "");
    EXPECT_EQ(oauth::settings().token, ""); // nothing from the load before
    EXPECT_EQ(second.output,
              "Oops!  \"popoauth\" must be microsoft, google or custom, please check QUILLBOX.CFG!\a\a\r\n"
              "Oops!  \"popoauthcafile\" must be a PEM file of CA certificates that can be read, please check "
              "QUILLBOX.CFG!\a\a\r\n" +
                  nulReport("popoauthclient"));
}

// The login keys: each value as read, a bad one reported; a command that gives the password stands in
// for poppass.
TEST(LoadSettingsValue, LoginKeys) {
    const std::string badAuth = "Oops!  \"popauth\" must be auto, user, plain, xoauth2 or oauthbearer, please "
                                "check QUILLBOX.CFG!\a\a\r\n";
    const std::string badToken = "Oops!  \"poptoken\" must be yes or no, please check QUILLBOX.CFG!\a\a\r\n";
    const struct {
        const char* name;
        std::string lines;
        AuthChoice auth;
        std::string command;
        bool token;
        std::string report;
    } cases[] = {
        {"absent", settingsFile(), AuthChoice::automatic, "", false, noReport},
        {"auto", settingsFile() + "popauth auto\r\n", AuthChoice::automatic, "", false, noReport},
        {"user", settingsFile() + "popauth USER\r\n", AuthChoice::userPass, "", false, noReport},
        {"plain", settingsFile() + "PopAuth plain\r\n", AuthChoice::plain, "", false, noReport},
        {"xoauth2", settingsFile() + "popauth XOAuth2\r\npoptoken yes\r\n", AuthChoice::xoauth2, "", true, noReport},
        {"oauthbearer", settingsFile() + "popauth oauthbearer\r\npoptoken YES\r\n", AuthChoice::oauthbearer, "",
         true, noReport},
        {"bad popauth", settingsFile() + "popauth cram-md5\r\n", AuthChoice::automatic, "", false, badAuth},
        {"token no", settingsFile() + "poptoken no\r\n", AuthChoice::automatic, "", false, noReport},
        {"bad poptoken", settingsFile() + "poptoken 1\r\n", AuthChoice::automatic, "", false, badToken},
        {"command instead of poppass", settingsFile("popserver m", "popname n", ";") + "poppasscmd pass show  pop\r\n",
         AuthChoice::automatic, "pass show  pop", false, noReport},
        {"neither", settingsFile("popserver m", "popname n", ";") + "poppasscmd\r\n", AuthChoice::automatic, "",
         false, report("Please define your POP3 password")},
    };
    for (const auto& c : cases) {
        TempWorkDir dir;
        writePrivateFile("quillbox.cfg", c.lines);
        MemoryConsole& console = openMemoryConsole();
        ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded) << c.name;
        const MailboxSettings& s = mailboxSettings();
        EXPECT_EQ(s.popauth, c.auth) << c.name;
        EXPECT_EQ(s.poppasscmd, c.command) << c.name;
        EXPECT_EQ(s.poptoken, c.token) << c.name;
        EXPECT_EQ(console.output, c.report) << c.name;
    }
}

TEST(LoadSettingsValue, SemicolonInsideValueIsKept) {
    TempWorkDir dir;
    writePrivateFile("quillbox.cfg", settingsFile("popserver m", "popname n", "poppass se;cret ; x"));
    openMemoryConsole();
    ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);
    EXPECT_EQ(mailboxSettings().poppass, "se;cret ; x");
}

// A file that cannot be opened, a folder of that name among them: one report, and the run is to end.
TEST(LoadSettingsMissing, ReportsAndSaysSo) {
    for (bool folder : {false, true}) {
        TempWorkDir dir;
        if (folder) std::filesystem::create_directory("quillbox.cfg");
        MemoryConsole& console = openMemoryConsole();
        EXPECT_EQ(loadSettings(configFileName), LoadOutcome::missing) << folder;
        EXPECT_EQ(console.output, "Oops!  QUILLBOX.CFG does not seem to exist in the current directory!\a\a\r\n")
            << folder;
        EXPECT_EQ(console.beeps, 2);
    }
}

// The pin line as people paste it: openssl's own line, pairs parted by spaces or tabs; a pin that is
// still no fingerprint is reported and marked, so the operations fail closed.
TEST(LoadSettingsValue, PinAsPastedOrMarkedMalformed) {
    std::string pairs, spaced;
    for (int i = 0; i < 32; ++i) {
        const char pair[] = {"0123456789ABCDEF"[i % 16], "0123456789abcdef"[(i * 7) % 16], 0};
        if (i > 0) pairs += ':';
        pairs += pair;
        if (i > 0) spaced += i % 2 ? '\t' : ' ';
        spaced += pair;
    }
    const struct {
        std::string line;
        bool pinned;
    } cases[] = {
        {"poptlsfingerprint SHA256 Fingerprint=" + pairs, true},
        {"POPTLSFINGERPRINT   sha256 fingerprint=" + pairs, true},
        {"poptlsfingerprint " + spaced, true},
        {"poptlsfingerprint " + pairs.substr(0, 59), false},
        {"poptlsfingerprint SHA1 Fingerprint=" + pairs.substr(0, 59), false},
        {"poptlsfingerprint yes", false},
    };
    for (const auto& c : cases) {
        TempWorkDir dir;
        writePrivateFile("quillbox.cfg", settingsFile() + c.line + "\r\n");
        MemoryConsole& console = openMemoryConsole();
        ASSERT_EQ(loadSettings(configFileName), LoadOutcome::loaded);
        const MailboxSettings& s = mailboxSettings();
        EXPECT_EQ(s.poptlsfingerprint.has_value(), c.pinned) << c.line;
        EXPECT_EQ(s.pinMalformed, !c.pinned) << c.line;
        if (c.pinned) {
            EXPECT_EQ(fingerprintText(*s.poptlsfingerprint), [&] {
                std::string upperPairs = pairs;
                for (char& ch : upperPairs) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                return upperPairs;
            }()) << c.line;
        }
        EXPECT_EQ(console.output.find("poptlsfingerprint") != std::string::npos, !c.pinned) << console.output;
    }
}

} // namespace
} // namespace quillbox
