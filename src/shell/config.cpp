#include "shell/config.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "mailbox/settings.h"
#include "oauth/settings.h"
#include "shell/config_platform.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/log.h"
#include "support/safe_file.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"
#include "terminal/prompts.h"

namespace quillbox {

namespace {

// A plain line on the console (standard output is the console), bells included, then CR LF.
void writePlainLine(std::string_view text) {
    consoleWrite(text);
    newLine();
}

// Reads one line (ended by LF, CR LF or a lone CR) into line, keeping its first 255 bytes and skipping
// the rest. False at the end of the file when nothing was left to read.
bool readConfigLine(std::FILE* file, ShortText& line) {
    line = ShortText();
    int c = std::getc(file);
    if (c == EOF) return false;
    std::string text;
    while (c != EOF && c != '\n' && c != '\r') {
        if (text.size() < ShortText::maxLength) text.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    if (c == '\r') {
        int next = std::getc(file);
        if (next != '\n' && next != EOF) std::ungetc(next, file);
    }
    line = ShortText(text);
    return true;
}

// A value of an optional key that cannot be used, reported as the loader reports an undefined field.
void reportBadValue(const char* key, const char* expected) {
    std::string report = "Oops!  \"";
    report += key;
    report += "\" must be ";
    report += expected;
    report += ", please check QUILLBOX.CFG!\a\a";
    writePlainLine(report);
}

void takeSecurity(const ShortText& value, MailboxSettings& settings) {
    static const struct {
        const char* word;
        PopSecurity mode;
    } modes[] = {{"auto", PopSecurity::automatic},
                 {"starttls", PopSecurity::starttls},
                 {"tls", PopSecurity::tls},
                 {"none", PopSecurity::none}};
    for (const auto& known : modes) {
        if (sameText(value, known.word)) {
            settings.popsecurity = known.mode;
            return;
        }
    }
    // Whatever was meant, it was not plain text: the password goes out over TLS or not at all.
    settings.popsecurity = PopSecurity::starttls;
    reportBadValue("popsecurity", "auto, starttls, tls or none");
}

void takePort(const ShortText& value, MailboxSettings& settings) {
    std::int32_t port = 0;
    if (parseWholeNumber(value, port) && port >= 1 && port <= 65535) {
        settings.popport = static_cast<std::uint16_t>(port);
        return;
    }
    settings.popport = 0;
    reportBadValue("popport", "a port number from 1 to 65535");
}

void takeFingerprint(const ShortText& value, MailboxSettings& settings) {
    settings.poptlsfingerprint = parseFingerprint(value.view());
    // A pin that cannot be read fails closed: the operations refuse to connect rather than check without it.
    settings.pinMalformed = !settings.poptlsfingerprint;
    if (settings.pinMalformed) reportBadValue("poptlsfingerprint", "a SHA-256 fingerprint of 64 hex digits");
}

void takeCaFile(const ShortText& value, MailboxSettings& settings) {
    settings.popcafile = value;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(value.str()), ec)) {
        reportBadValue("popcafile", "a PEM file of CA certificates that can be read");
    }
}

void takeAuth(const ShortText& value, MailboxSettings& settings) {
    static const struct {
        const char* word;
        AuthChoice choice;
    } choices[] = {{"auto", AuthChoice::automatic},
                   {"user", AuthChoice::userPass},
                   {"plain", AuthChoice::plain},
                   {"xoauth2", AuthChoice::xoauth2},
                   {"oauthbearer", AuthChoice::oauthbearer}};
    for (const auto& known : choices) {
        if (sameText(value, known.word)) {
            settings.popauth = known.choice;
            return;
        }
    }
    settings.popauth = AuthChoice::automatic;
    reportBadValue("popauth", "auto, user, plain, xoauth2 or oauthbearer");
}

void takeToken(const ShortText& value, MailboxSettings& settings) {
    settings.poptoken = sameText(value, "yes");
    if (!settings.poptoken && !sameText(value, "no")) reportBadValue("poptoken", "yes or no");
}

// Each key, where its value goes, and what the field holds when the value holds a NUL byte (which the
// wire, the file system and the TLS library would each read differently): empty, as if the key were
// absent, but for the security mode, which falls to TLS-or-nothing as for any bad value, and the pin,
// which fails closed as any pin that is no fingerprint does.
struct KeyRule {
    const char* key;
    void (*take)(const ShortText& value, MailboxSettings& settings);
    void (*refuse)(MailboxSettings& settings);
    bool askedBySetup = false; // the setup writes this key itself
};

const KeyRule keyRules[] = {
    {"popserver", [](const ShortText& v, MailboxSettings& s) { s.popserver = v; },
     [](MailboxSettings& s) { s.popserver = ShortText(); }, true},
    {"popname", [](const ShortText& v, MailboxSettings& s) { s.popname = v; },
     [](MailboxSettings& s) { s.popname = ShortText(); }, true},
    {"poppass", [](const ShortText& v, MailboxSettings& s) { s.poppass = v; },
     [](MailboxSettings& s) { s.poppass = ShortText(); }, true},
    {"timeout", [](const ShortText& v, MailboxSettings& s) { s.timeout = textToNumber(v); },
     [](MailboxSettings& s) { s.timeout = 0; }, true},
    {"popsecurity", takeSecurity, [](MailboxSettings& s) { s.popsecurity = PopSecurity::starttls; }},
    {"popport", takePort, [](MailboxSettings& s) { s.popport = 0; }},
    {"poptlsfingerprint", takeFingerprint,
     [](MailboxSettings& s) {
         s.poptlsfingerprint.reset();
         s.pinMalformed = true;
     }},
    {"popcafile", takeCaFile, [](MailboxSettings& s) { s.popcafile = ShortText(); }},
    {"popauth", takeAuth, [](MailboxSettings& s) { s.popauth = AuthChoice::automatic; }},
    {"poppasscmd", [](const ShortText& v, MailboxSettings& s) { s.poppasscmd = v; },
     [](MailboxSettings& s) { s.poppasscmd = ShortText(); }},
    {"poptoken", takeToken, [](MailboxSettings& s) { s.poptoken = false; }},
};

// The OAuth2 keys, kept as std::string in the OAuth2 settings; a NUL byte empties the value as above.
struct OAuthKeyRule {
    const char* key;
    void (*take)(const ShortText& value, oauth::Settings& settings);
};

// An empty value is taken as an absent key, so a value refused for a NUL byte empties the field quietly.
void takeProvider(const ShortText& value, oauth::Settings& settings) {
    if (!oauth::parseProvider(value.view(), settings.provider) && !value.empty()) {
        reportBadValue("popoauth", "microsoft, google or custom");
    }
}

void takeOAuthCaFile(const ShortText& value, oauth::Settings& settings) {
    settings.caFile = value.str();
    std::error_code ec;
    if (!value.empty() && !std::filesystem::is_regular_file(std::filesystem::path(value.str()), ec)) {
        reportBadValue("popoauthcafile", "a PEM file of CA certificates that can be read");
    }
}

const OAuthKeyRule oauthKeyRules[] = {
    {"popoauth", takeProvider},
    {"popoauthclient", [](const ShortText& v, oauth::Settings& s) { s.client = v.str(); }},
    {"popoauthsecret", [](const ShortText& v, oauth::Settings& s) { s.secret = v.str(); }},
    {"popoauthdevice", [](const ShortText& v, oauth::Settings& s) { s.device = v.str(); }},
    {"popoauthauthorize", [](const ShortText& v, oauth::Settings& s) { s.authorize = v.str(); }},
    {"popoauthtoken", [](const ShortText& v, oauth::Settings& s) { s.token = v.str(); }},
    {"popoauthscope", [](const ShortText& v, oauth::Settings& s) { s.scope = v.str(); }},
    {"popoauthcafile", takeOAuthCaFile},
};

void takeOAuthKey(const ShortText& key, const ShortText& value) {
    for (const OAuthKeyRule& rule : oauthKeyRules) {
        if (!sameText(key, rule.key)) continue;
        if (value.view().find('\0') != std::string_view::npos) {
            rule.take(ShortText(), oauth::settings());
            reportBadValue(rule.key, "free of NUL bytes");
        } else {
            rule.take(value, oauth::settings());
        }
        return;
    }
}

void takeLine(ShortText line, MailboxSettings& settings) {
    if (!line.empty() && line[0] == ';') return; // only column 1 marks a comment
    replaceChar(line, '\t', ' ');
    line = trimText(line);
    ShortText key = trimText(splitToken(line, ' '));
    ShortText value = trimText(line);
    for (const KeyRule& rule : keyRules) {
        if (!sameText(key, rule.key)) continue;
        if (value.view().find('\0') != std::string_view::npos) {
            rule.refuse(settings);
            reportBadValue(rule.key, "free of NUL bytes");
        } else {
            rule.take(value, settings);
        }
        return;
    }
    takeOAuthKey(key, value);
}

// The first field that is not defined, as the words of its report; null when all are.
const char* firstUndefined(const MailboxSettings& settings) {
    if (settings.popserver.empty()) return "Please define your POP3 server";
    if (settings.popname.empty()) return "Please define your POP3 Logon name";
    // A command that hands out the password stands in for it.
    // A password command, or OAuth2 tokens of --authorize, stand in for the password.
    if (settings.poppass.empty() && settings.poppasscmd.empty() &&
        oauth::settings().provider == oauth::Provider::none) {
        return "Please define your POP3 password";
    }
    if (settings.timeout == 0) return "Please define your POP3 Timeout value";
    return nullptr;
}

std::string configText(const MailboxSettings& settings) {
    const std::string lines[] = {
        ";        Config file for Kesh's Quillbox v1.0",
        ";",
        "; Define your POP3 server here.",
        ";",
        "popserver      " + settings.popserver.str(),
        ";",
        "; Your POP3 logon name.",
        ";",
        "popname        " + settings.popname.str(),
        ";",
        "; Your POP3 password.",
        ";",
        "poppass        " + settings.poppass.str(),
        ";",
        "; How long until you want Kesh's Quillbox to timeout without a responce",
        "; from the server.",
        ";",
        "timeout        120",
        ";",
        "End of Config File.",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// Every line of the old file that sets a key the loader knows, other than the four the setup asks for,
// exactly as it stands: a TLS user keeps popsecurity and the rest when the setup runs again. Comments and
// lines the loader ignores are not kept.
std::string keptLines() {
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::path(configFileName), ec)) return {};
    std::FILE* file = std::fopen(configFileName, "rb");
    if (file == nullptr) return {};
    std::string kept;
    ShortText line;
    while (readConfigLine(file, line)) {
        if (!line.empty() && line[0] == ';') continue;
        ShortText words = line;
        replaceChar(words, '\t', ' ');
        words = trimText(words);
        const ShortText key = trimText(splitToken(words, ' '));
        bool known = false;
        for (const KeyRule& rule : keyRules) {
            if (!sameText(key, rule.key)) continue;
            known = !rule.askedBySetup;
            break;
        }
        for (const OAuthKeyRule& rule : oauthKeyRules) known = known || sameText(key, rule.key);
        if (known) kept += line.str() + "\r\n";
    }
    std::fclose(file);
    return kept;
}

// Writes a new owner-only file beside the old one and renames it over, so the old file is never seen
// half-written and never keeps wider rights. A failure leaves the old file as it was and no temp file,
// and gives the system's words for it in why.
bool writeConfigFile(const MailboxSettings& settings, std::string& why) {
    return replaceWholeFile(configFileName, configText(settings) + keptLines(), why);
}

// Reads one answer of the setup into field; false when it is too short to be one.
bool askAnswer(const char* question, ShortText& field, bool masked) {
    writeColourLine(question);
    writeColour("|14->|07 ");
    field = masked ? readMaskedLine() : readLine();
    if (field.length() < 2) return false;
    newLine();
    return true;
}

} // namespace

LoadOutcome loadSettings(const ShortText& fileName) {
    std::error_code ec;
    std::FILE* file = nullptr;
    if (!std::filesystem::is_directory(std::filesystem::path(fileName.str()), ec)) {
        file = std::fopen(fileName.c_str(), "rb");
    }
    if (file == nullptr) {
        writePlainLine("Oops!  QUILLBOX.CFG does not seem to exist in the current directory!\a\a");
        return LoadOutcome::missing;
    }

    const bool exposed = configfile::othersMayAccess(file);
    MailboxSettings& settings = mailboxSettings();
    settings = MailboxSettings();
    oauth::settings() = oauth::Settings();
    ShortText line;
    if (!readConfigLine(file, line)) {
        takeLine(ShortText(), settings); // an empty file reads as one empty line
    } else {
        do {
            takeLine(line, settings);
        } while (readConfigLine(file, line));
    }
    std::fclose(file);

    if (const char* missing = firstUndefined(settings)) {
        std::string report = "Oops!  \"";
        report += missing;
        report += "\" was not defined, please check QUILLBOX.CFG!\a\a";
        writePlainLine(report);
    }
    if (exposed && !settings.poppass.empty()) {
        writePlainLine("Warning!  QUILLBOX.CFG holds your password and others may read or change it!\a\a");
    }
    return LoadOutcome::loaded;
}

SetupOutcome runSetup() {
    clearScreen();
    writeColourLine(centreText("|12Setup Kesh's Quillbox"));
    writeColourLine("|07By using this menu you will overwrite your current settings.");
    writePlainLine("If this is the first time you've loaded Quillbox answer Yes.");
    newLine();
    if (!askYesNo("|07Are you sure you wish to continue|15? ", "|18|12 Yes |16 |01No ",
                  "|16|01 Yes |17 |12No |16")) {
        return SetupOutcome::unchanged;
    }
    newLine();
    // The answers reach the running settings only through the file, at the next start: an abandoned
    // setup must not leave a new server with the old password.
    MailboxSettings answers;
    if (!askAnswer("|12E|04nter |12P|04OP3 |12s|04erver|07: ", answers.popserver, false) ||
        !askAnswer("|12E|04nter |12L|04ogon |12n|04ame|07: ", answers.popname, false) ||
        !askAnswer("|12E|04nter |12P|04assword|07: ", answers.poppass, true)) {
        return SetupOutcome::unchanged;
    }

    std::string why;
    const bool written = writeConfigFile(answers, why);
    clearScreen();
    if (!written) {
        const std::string failure = "QUILLBOX.CFG could not be written: " + why;
        writeColourLine("|12ERROR! |15" + failure);
        writeLog(logStamp(), "ERROR!  " + failure);
        newLine();
        writeColourLine("|07Your settings are unchanged.");
        newLine();
        waitForEnter();
        return SetupOutcome::notWritten;
    }
    writeColourLine("|15Kesh's Quillbox is now configured.");
    newLine();
    writeColourLine("|07Please re-load for the settings to take affect!");
    newLine();
    waitForEnter();
    return SetupOutcome::configured;
}

} // namespace quillbox
