// The settings loader, fed any file: the input is written to a configuration file in a scratch folder
// (the loader reads a file by name).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "mailbox/settings.h"
#include "shell/config.h"
#include "support/short_text.h"
#include "terminal/console_memory.h"

namespace {

using namespace quillbox;

const std::string& configPath() {
    static const std::string path = (quillbox::fuzz::scratchFolder() / configFileName).string();
    return path;
}

struct Loaded {
    MailboxSettings settings;
    std::string report; // what the loader wrote on the console
};

// shared: the file's group may read it, which the loader warns of when it holds a password.
Loaded load(std::string_view bytes, bool shared = false) {
    {
        std::ofstream file(configPath(), std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        FUZZ_CHECK(file.good());
    }
    namespace fs = std::filesystem;
    fs::permissions(configPath(), fs::perms::owner_read | fs::perms::owner_write |
                                      (shared ? fs::perms::group_read : fs::perms::none));
    MemoryConsole& console = openMemoryConsole();
    mailboxSettings() = {"stale", "stale", "stale", 99, PopSecurity::tls, 1, std::nullopt, "stale", true,
                         AuthChoice::xoauth2, "stale", true};
    FUZZ_CHECK(loadSettings(ShortText(configPath())) == LoadOutcome::loaded);
    return {mailboxSettings(), console.output};
}

// The same lines with every LF replaced by another line end. Where LF followed CR, an empty line comes in
// between, and empty lines set nothing.
std::string withLineEnds(std::string_view bytes, std::string_view lineEnd) {
    std::string out;
    for (char c : bytes) {
        if (c == '\n') out += lineEnd;
        else out += c;
    }
    return out;
}

// A value as the loader keeps it: one line, tabs as spaces, spaces trimmed at both ends, no NUL byte.
void checkValue(const ShortText& value) {
    const std::string_view v = value.view();
    FUZZ_CHECK(v.size() <= ShortText::maxLength);
    FUZZ_CHECK(v.find_first_of(std::string_view("\t\r\n\0", 4)) == std::string_view::npos);
    FUZZ_CHECK(v.empty() || (v.front() != ' ' && v.back() != ' '));
}

bool sameSettings(const MailboxSettings& a, const MailboxSettings& b) {
    return a.popserver == b.popserver && a.popname == b.popname && a.poppass == b.poppass &&
           a.timeout == b.timeout && a.popsecurity == b.popsecurity && a.popport == b.popport &&
           a.poptlsfingerprint == b.poptlsfingerprint && a.popcafile == b.popcafile &&
           a.pinMalformed == b.pinMalformed && a.popauth == b.popauth && a.poppasscmd == b.poppasscmd &&
           a.poptoken == b.poptoken;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const Loaded loaded = load(bytes);
    const MailboxSettings& s = loaded.settings;
    checkValue(s.popserver);
    checkValue(s.popname);
    checkValue(s.poppass);
    checkValue(s.popcafile);
    checkValue(s.poppasscmd);

    // Each line of the report names a key with a value that cannot be used (a bad optional value, a NUL
    // byte in any), or (the last line, exactly when a field is undefined) the first undefined field;
    // nothing else is said of a file only its owner may read.
    // A password command stands in for the password.
    const bool complete = !s.popserver.empty() && !s.popname.empty() &&
                          (!s.poppass.empty() || !s.poppasscmd.empty()) && s.timeout != 0;
    std::string_view report = loaded.report;
    bool namedUndefined = false;
    while (!report.empty()) {
        const std::size_t end = report.find("\r\n");
        FUZZ_CHECK(end != std::string_view::npos);
        const std::string_view line = report.substr(0, end);
        report.remove_prefix(end + 2);
        FUZZ_CHECK(line.ends_with("please check QUILLBOX.CFG!\a\a"));
        if (line.starts_with("Oops!  \"Please define your POP3 ")) {
            FUZZ_CHECK(report.empty());
            namedUndefined = true;
            continue;
        }
        bool namedKey = false;
        for (const char* key : {"popserver", "popname", "poppass", "timeout", "popsecurity", "popport",
                                "poptlsfingerprint", "popcafile", "popauth", "poppasscmd", "poptoken", "popoauth",
                                "popoauthclient", "popoauthsecret", "popoauthdevice", "popoauthauthorize",
                                "popoauthtoken", "popoauthscope", "popoauthcafile"}) {
            namedKey = namedKey || line.starts_with("Oops!  \"" + std::string(key) + "\" must be ");
        }
        FUZZ_CHECK(namedKey);
    }
    FUZZ_CHECK(namedUndefined == !complete);

    // Readable by others, the same file gets one more line at the end exactly when it holds a password.
    const Loaded shared = load(bytes, true);
    FUZZ_CHECK(sameSettings(shared.settings, s));
    const std::string warning =
        "Warning!  QUILLBOX.CFG holds your password and others may read or change it!\a\a\r\n";
    FUZZ_CHECK(shared.report == (s.poppass.empty() ? loaded.report : loaded.report + warning));

    // LF, CR LF and a lone CR all end a line.
    for (std::string_view lineEnd : {std::string_view("\r\n"), std::string_view("\r")}) {
        const Loaded other = load(withLineEnds(bytes, lineEnd));
        FUZZ_CHECK(sameSettings(other.settings, s));
        FUZZ_CHECK(other.report == loaded.report);
    }
    return 0;
}
