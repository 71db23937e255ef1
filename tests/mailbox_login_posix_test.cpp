// The login against the scripted server: SASL as popauth and the server's list say, the secret from
// poppasscmd, and a server known to speak TLS refused in plain text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/scripted_pop3.h"
#include "fixtures/test_certs_posix.h"
#include "mailbox/browser.h"
#include "mailbox/delete_all.h"
#include "mailbox/tls_servers.h"
#include "mailbox_harness.h"
#include "pop3/sasl.h"
#include "support/base64.h"

namespace quillbox {
namespace {

using test::Reply;
using test::ScriptedPop3;
using test::TestCerts;
using test::TlsMode;
using Commands = std::vector<std::string>;

const Commands fetchAfterLogin = {"STAT", "UIDL", "LIST 1", "TOP 1 7", "QUIT"};

Commands after(Commands first, const Commands& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The log without the plain-text warnings of logins under auto (the Securing tests count those).
std::vector<std::string> withoutWarnings(const std::vector<std::string>& log) {
    std::vector<std::string> kept;
    for (const std::string& entry : log) {
        if (entry.rfind("Warning!  ", 0) != 0) kept.push_back(entry);
    }
    return kept;
}

struct LoginCase {
    const char* name;
    PopSecurity security;
    AuthChoice auth;
    bool token;
    std::vector<std::string> sasl; // what CAPA lists
    bool capaRefused;
    std::string secret;       // poppass
    std::string serverSecret; // what the server takes
    // The commands up to the login's last, given the server's address (OAUTHBEARER names it).
    std::function<Commands(const std::string& host, int port)> login;
    std::string refusedLog; // empty: the View goes through
    friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

class Login : public test::ScriptedMailboxHarness, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Login, GoesAsPopauthAndTheServerSay) {
    const LoginCase& c = GetParam();
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    server.offerSasl(c.sasl, "joe", c.serverSecret);
    if (c.capaRefused) server.setReply("CAPA", Reply::line("-ERR unknown command"));
    MailboxSettings& settings = mailboxSettings();
    settings.popsecurity = c.security;
    settings.popauth = c.auth;
    settings.poptoken = c.token;
    settings.poppass = ShortText(c.secret);
    if (!c.refusedLog.empty()) console->keys("\r");

    std::int32_t count = 0;
    const bool fetched = fetchMessageCopies(marks, count);

    EXPECT_EQ(fetched, c.refusedLog.empty()) << screenRows();
    ASSERT_TRUE(server.waitForEnd(0, 5000) || !c.refusedLog.empty());
    const Commands login = c.login(server.host(), server.port());
    EXPECT_EQ(server.commands(0), c.refusedLog.empty() ? after(login, fetchAfterLogin) : login);
    const std::vector<std::string> log = withoutWarnings(logMessages());
    if (c.refusedLog.empty()) {
        EXPECT_EQ(log, std::vector<std::string>{});
        // The screen tells the SASL login in the steps of USER and PASS.
        EXPECT_EQ(at(10, 11, "Sending username... "), "Sending username... ");
        EXPECT_EQ(at(50, 11, "Accepted!"), "Accepted!");
        EXPECT_EQ(at(10, 12, "Sending password... "), "Sending password... ");
        EXPECT_EQ(at(50, 12, "Accepted!"), "Accepted!");
    } else {
        EXPECT_EQ(log, std::vector<std::string>{c.refusedLog});
    }
    for (const std::string& entry : logMessages()) EXPECT_EQ(entry.find(c.secret), std::string::npos) << entry;
    EXPECT_EQ(screenRows().find(c.secret), std::string::npos);
}

const std::string plainJoe = "AUTH PLAIN " + encodeBase64(plainResponse("joe", "secret"));
const std::string token = "ya29.a0AfB_token-for-joe";
const std::string xoauth2Line = encodeBase64(xoauth2Response("joe", token));
const std::string refusedPassword = "ERROR!  Your password wasn't entered correctly.  Server: -ERR [AUTH] "
                                    "Authentication failed.";

Commands fixed(const Commands& commands, const std::string&) { return commands; }
auto just(Commands commands) {
    return [commands = std::move(commands)](const std::string& host, int) { return fixed(commands, host); };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Login,
    ::testing::Values(
        LoginCase{"PasswordByPlainWhenListed", PopSecurity::automatic, AuthChoice::automatic, false,
                  {"PLAIN", "XOAUTH2"}, false, "secret", "secret", just({"CAPA", plainJoe}), ""},
        LoginCase{"ListWithoutPlainFallsBackToUserPass", PopSecurity::automatic, AuthChoice::automatic, false,
                  {"XOAUTH2"}, false, "secret", "secret", just({"CAPA", "USER joe", "PASS secret"}), ""},
        LoginCase{"CapaRefusedFallsBackToUserPass", PopSecurity::automatic, AuthChoice::automatic, false,
                  {"PLAIN"}, true, "secret", "secret", just({"CAPA", "USER joe", "PASS secret"}), ""},
        LoginCase{"NoneKeepsTheOldDialogue", PopSecurity::none, AuthChoice::automatic, false, {"PLAIN"}, false,
                  "secret", "secret", just({"USER joe", "PASS secret"}), ""},
        LoginCase{"UserAsAskedDespitePlain", PopSecurity::automatic, AuthChoice::userPass, false, {"PLAIN"}, false,
                  "secret", "secret", just({"CAPA", "USER joe", "PASS secret"}), ""},
        LoginCase{"PlainAsAskedWithoutCapa", PopSecurity::none, AuthChoice::plain, false, {"PLAIN"}, false,
                  "secret", "secret", just({plainJoe}), ""},
        // Exchange Online takes XOAUTH2 only as AUTH XOAUTH2, "+ ", then the response on a line of its own.
        LoginCase{"TokenByXoauth2InTwoLines", PopSecurity::automatic, AuthChoice::automatic, true,
                  {"PLAIN", "XOAUTH2"}, false, token, token, just({"CAPA", "AUTH XOAUTH2", xoauth2Line}), ""},
        LoginCase{"Xoauth2AsAsked", PopSecurity::automatic, AuthChoice::xoauth2, true, {"XOAUTH2", "OAUTHBEARER"},
                  false, token, token, just({"CAPA", "AUTH XOAUTH2", xoauth2Line}), ""},
        LoginCase{"TokenPrefersOauthbearerInOneLine", PopSecurity::automatic, AuthChoice::automatic, true,
                  {"XOAUTH2", "OAUTHBEARER"}, false, token, token,
                  [](const std::string& host, int port) {
                      return Commands{"CAPA", "AUTH OAUTHBEARER " +
                                                  encodeBase64(oauthbearerResponse("joe", host, static_cast<std::uint16_t>(port), token))};
                  },
                  ""},
        LoginCase{"RefusedPasswordByPlain", PopSecurity::automatic, AuthChoice::automatic, false, {"PLAIN"}, false,
                  "secret", "other", just({"CAPA", plainJoe}), refusedPassword},
        // The server's JSON error, sent as a challenge and answered with an empty line, goes to the log.
        LoginCase{"RefusedTokenLogsTheServersError", PopSecurity::automatic, AuthChoice::automatic, true,
                  {"XOAUTH2"}, false, token, "another-token", just({"CAPA", "AUTH XOAUTH2", xoauth2Line, ""}),
                  refusedPassword + "  Error: " + ScriptedPop3::saslError()},
        LoginCase{"MechanismTheServerDoesNotKnow", PopSecurity::none, AuthChoice::oauthbearer, true, {}, false,
                  token, token,
                  [](const std::string& host, int port) {
                      return Commands{"AUTH OAUTHBEARER " +
                                      encodeBase64(oauthbearerResponse("joe", host, static_cast<std::uint16_t>(port), token))};
                  },
                  "ERROR!  Your password wasn't entered correctly.  Server: -ERR unknown command"},
        LoginCase{"TokenWithoutAnOAuth2Mechanism", PopSecurity::automatic, AuthChoice::automatic, true, {"PLAIN"},
                  false, token, token, just({"CAPA"}),
                  "ERROR!  The server offers no OAuth2 login (SASL XOAUTH2 or OAUTHBEARER)."}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

using LoginWindow = test::MailboxHarness;

// A server that pipelines: nothing goes out behind AUTH before its reply, however slowly it comes.
TEST_F(LoginWindow, NothingIsSentBehindAuth) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.offerPipelining();
    server.offerSasl({"PLAIN"});
    server.setReply("AUTH", Reply::line("+OK logged in").trickled(30));
    useServer(server);
    mailboxSettings().popsecurity = PopSecurity::automatic;
    console->keys("\r"); // "NO new mail!"

    std::int32_t count = 0;
    EXPECT_FALSE(fetchMessageCopies(marks, count)); // an empty mailbox
    ASSERT_TRUE(server.waitForCommands(0, 3, 2000));
    EXPECT_EQ(server.commands(0), (Commands{"CAPA", plainJoe, "STAT"}));
    EXPECT_EQ(server.commandsSentAhead(0), 0);
}

// Delete all tells a refused SASL login in its own words, where the cursor stands.
TEST_F(LoginWindow, DeleteAllTellsARefusedTokenInItsWords) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    server.offerSasl({"XOAUTH2"}, "joe", "good-token");
    useServer(server);
    MailboxSettings& settings = mailboxSettings();
    settings.popsecurity = PopSecurity::automatic;
    settings.poptoken = true;
    settings.poppass = "bad-token";
    console->idle().keys("\r\r");

    deleteAllMessages();

    EXPECT_EQ(rowText(2).substr(0, 29), "Sending username... Accepted!");
    EXPECT_EQ(rowText(3).substr(0, 60), "Sending password... ERROR!  Your password was entered wrong!");
    EXPECT_EQ(withoutWarnings(logMessages()),
              std::vector<std::string>{"ERROR!  Your password was entered wrong!  Server: -ERR [AUTH] Authentication "
                                       "failed.  Error: " + ScriptedPop3::saslError()});
    EXPECT_EQ(server.messages().size(), 1u);
}

struct PassCommandCase {
    const char* name;
    std::string command;
    std::string screenWords; // empty: the login goes through
};

using PassCommand = test::MailboxHarness;

TEST_F(PassCommand, GivesThePasswordOrAFailureBeforeAnyConnection) {
    const PassCommandCase cases[] = {
        {"first line of the output", "printf 'from-cmd\\nsecond\\n'", ""},
        {"runs in the configuration's folder", "cat pw.txt", ""},
        {"a failing command", "echo from-cmd; exit 3", "poppasscmd failed (exit status 3)."},
        {"no output", "true", "poppasscmd gave no output."},
        {"an empty first line", "printf '\\nfrom-cmd\\n'", "poppasscmd gave no output."},
        {"ended by a signal", "kill -9 $$", "poppasscmd failed."},
    };
    std::ofstream(workDir() / "pw.txt") << "from-cmd\n";
    for (const PassCommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3 server;
        ASSERT_TRUE(server.listening());
        server.setMessages({"Subject: a\r\n\r\none\r\n"});
        useServer(server);
        MailboxSettings& settings = mailboxSettings();
        settings.poppass = ShortText();
        settings.poppasscmd = ShortText(c.command);
        if (!c.screenWords.empty()) console->keys("\r");
        const std::size_t logged = logMessages().size();

        std::int32_t count = 0;
        const bool fetched = fetchMessageCopies(marks, count);

        EXPECT_EQ(fetched, c.screenWords.empty()) << screenRows();
        std::vector<std::string> log = logMessages();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(logged));
        if (c.screenWords.empty()) {
            ASSERT_TRUE(server.waitForEnd(0, 5000));
            EXPECT_EQ(server.commands(0), after({"USER joe", "PASS from-cmd"}, fetchAfterLogin));
            EXPECT_EQ(log, std::vector<std::string>{});
        } else {
            EXPECT_EQ(server.connectionCount(), 0) << "no connection without a password";
            EXPECT_EQ(rowText(1).substr(0, 25), "Can NOT get the password.");
            EXPECT_EQ(rowText(3).substr(0, c.screenWords.size()), c.screenWords);
            EXPECT_EQ(log, std::vector<std::string>{"ERROR!  " + c.screenWords});
        }
        for (const std::string& entry : log) EXPECT_EQ(entry.find("from-cmd"), std::string::npos);
        EXPECT_EQ(screenRows().find("from-cmd"), std::string::npos);
    }
}

TEST_F(PassCommand, ACommandThatNeverEndsIsBoundedByTheTimeout) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    MailboxSettings& settings = mailboxSettings();
    settings.timeout = 1;
    settings.poppasscmd = "sleep 30";
    settings.poptoken = true;
    console->keys("\r");
    const auto start = std::chrono::steady_clock::now();

    std::int32_t count = 0;
    EXPECT_FALSE(fetchMessageCopies(marks, count));

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(rowText(1).substr(0, 29), "Can NOT get the access token.");
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR!  poppasscmd did not end within the timeout."});
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(PassCommand, EscapeCallsItOff) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    mailboxSettings().poppasscmd = "touch started; sleep 30";
    console->keysWhen([this] { return std::filesystem::exists(workDir() / "started"); }, "\x1b");
    const auto start = std::chrono::steady_clock::now();

    std::int32_t count = 0;
    EXPECT_FALSE(fetchMessageCopies(marks, count));

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(logMessages(), std::vector<std::string>{}); // the View goes back without a word
}

// A server that echoes what it was given cannot put the command's output into the log.
TEST_F(PassCommand, TheOutputIsMaskedInTheServersWords) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setReply("PASS", Reply::line("-ERR bad password s3cr3t-from-cmd"));
    useServer(server);
    mailboxSettings().poppass = ShortText();
    mailboxSettings().poppasscmd = "echo s3cr3t-from-cmd";
    console->keys("\r");

    std::int32_t count = 0;
    EXPECT_FALSE(fetchMessageCopies(marks, count));

    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR!  Your password wasn't entered correctly.  Server: -ERR "
                                                      "bad password ********"});
    EXPECT_EQ(screenRows().find("s3cr3t"), std::string::npos);
}

// Nor can a server that echoes the SASL response put the secret's base64 there.
TEST_F(LoginWindow, TheResponseIsMaskedInTheServersWords) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.offerSasl({"PLAIN"});
    const std::string encoded = encodeBase64(plainResponse("joe", "secret"));
    server.setReply("AUTH", Reply::line("-ERR [AUTH] not for " + encoded));
    useServer(server);
    mailboxSettings().popsecurity = PopSecurity::automatic;
    console->keys("\r");

    std::int32_t count = 0;
    EXPECT_FALSE(fetchMessageCopies(marks, count));

    EXPECT_EQ(withoutWarnings(logMessages()),
              std::vector<std::string>{"ERROR!  Your password wasn't entered correctly.  Server: -ERR [AUTH] not for "
                                       "********"});
}

TEST_F(PassCommand, DeleteAllTellsTheFailureBehindTheDots) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    useServer(server);
    mailboxSettings().poppasscmd = "exit 3";
    console->idle().keys("\r\r");

    deleteAllMessages();

    const std::string expected = "Connecting to " + server.host() + "...ERROR!  poppasscmd failed (exit status 3).";
    EXPECT_EQ(rowText(1).substr(0, expected.size()), expected);
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR!  poppasscmd failed (exit status 3)."});
    EXPECT_EQ(server.connectionCount(), 0);
}

// A server that offered STLS once is never again logged in to in plain text under auto.
struct DowngradeCase {
    const char* name;
    Reply capa; // the second connection's answer to CAPA
};

class Downgrade : public test::MailboxHarness, public ::testing::WithParamInterface<DowngradeCase> {};

TEST_P(Downgrade, AServerThatSpokeTlsIsRefusedInPlainText) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    TestCerts& certs = TestCerts::get();
    test::CertFiles files = certs.make("good", "IP:" + server.host());
    ASSERT_TRUE(files.ok());
    ASSERT_TRUE(server.useTls(TlsMode::stls, files.cert, files.key));
    useServer(server);
    MailboxSettings& settings = mailboxSettings();
    settings.popsecurity = PopSecurity::automatic;
    settings.popcafile = ShortText(certs.caFile());
    const std::filesystem::path state = workDir() / tlsServersFileName;

    std::int32_t count = 0;
    ASSERT_TRUE(fetchMessageCopies(marks, count)) << screenRows();
    ASSERT_TRUE(std::filesystem::exists(state));
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string remembered = fileBytes(state);
    EXPECT_NE(remembered.find("\r\n" + server.host() + " " + std::to_string(server.port()) + "\r\n"), std::string::npos)
        << remembered;
    EXPECT_EQ(remembered.find("secret"), std::string::npos);
    EXPECT_EQ(logMessages(), std::vector<std::string>{});

    // A second View over TLS leaves the file as it was.
    ASSERT_TRUE(fetchMessageCopies(marks, count)) << screenRows();
    EXPECT_EQ(fileBytes(state), remembered);

    // Now a man in the middle strips STLS.
    server.setReply("CAPA", GetParam().capa);
    console->keys("\r");
    EXPECT_FALSE(fetchMessageCopies(marks, count));
    ASSERT_TRUE(server.waitForCommands(2, 1, 2000));
    EXPECT_EQ(server.commands(2), Commands{"CAPA"}) << "nothing of the login goes in plain text";
    EXPECT_EQ(rowText(1).substr(0, 30), "Can NOT secure the connection.");
    EXPECT_EQ(rowText(3).substr(0, 56), "The server no longer offers STLS: this may be an attack.");
    EXPECT_EQ(logMessages(), std::vector<std::string>{"ERROR!  The server no longer offers STLS: this may be an attack."});

    // Under none the old plain dialogue stands, and the state is neither read nor written.
    settings.popsecurity = PopSecurity::none;
    EXPECT_TRUE(fetchMessageCopies(marks, count)) << screenRows();
    EXPECT_EQ(server.commands(3).front(), "USER joe");
    EXPECT_EQ(fileBytes(state), remembered);
}

INSTANTIATE_TEST_SUITE_P(Strips, Downgrade,
                         ::testing::Values(DowngradeCase{"StlsLeftOutOfCapa", Reply::raw("+OK\r\nUSER\r\nTOP\r\n.\r\n")},
                                           DowngradeCase{"CapaRefused", Reply::line("-ERR unknown command")}),
                         [](const auto& info) { return std::string(info.param.name); });

using PlainText = test::MailboxHarness;

// A server that never offered STLS: each plain-text login under auto is logged, and nothing remembered.
TEST_F(PlainText, EachPlainLoginUnderAutoIsLogged) {
    ScriptedPop3 server;
    ASSERT_TRUE(server.listening());
    server.setMessages({"Subject: a\r\n\r\none\r\n"});
    useServer(server);
    mailboxSettings().popsecurity = PopSecurity::automatic;
    mailboxSettings().poptoken = true;
    mailboxSettings().popauth = AuthChoice::userPass;

    std::int32_t count = 0;
    ASSERT_TRUE(fetchMessageCopies(marks, count));
    ASSERT_TRUE(fetchMessageCopies(marks, count));

    const std::string warning =
        "Warning!  Logging in without TLS: the server offers no STLS, so the access token goes in plain text.";
    EXPECT_EQ(logMessages(), (std::vector<std::string>{warning, warning}));
    EXPECT_FALSE(std::filesystem::exists(workDir() / tlsServersFileName));
}

} // namespace
} // namespace quillbox
