#include "mailbox/tls_servers.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "support/files.h"
#include "support/safe_file.h"

namespace quillbox {

namespace {

const char* const header = "; Servers that spoke TLS: Quillbox never logs in to them in plain text again "
                           "under popsecurity auto.\r\n"
                           "; Delete a line only when that server really gave up TLS.\r\n";


// The file's server lines, each as it stands without its line end; comments and empty lines left out.
std::vector<std::string> knownKeys(const std::string& path) {
    std::vector<std::string> keys;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return keys;
    std::string line;
    for (int c = std::getc(file);; c = std::getc(file)) {
        if (c == EOF || c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] != ';') keys.push_back(line);
            line.clear();
            if (c == EOF) break;
        } else if (line.size() < 1024) {
            line += static_cast<char>(c);
        }
    }
    std::fclose(file);
    return keys;
}

// A line as a key: lower case, its words one space apart (a line edited by hand may have tabs or more).
std::string normalised(std::string_view line) {
    std::string key;
    bool gap = false;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            gap = !key.empty();
            continue;
        }
        if (gap) key += ' ';
        gap = false;
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

bool holds(const std::vector<std::string>& keys, const std::string& key) {
    for (const std::string& known : keys) {
        if (normalised(known) == key) return true;
    }
    return false;
}

} // namespace

std::string keyOf(std::string_view server, std::uint16_t port) {
    return normalised(std::string(server) + " " + std::to_string(port));
}

bool knownToSpeakTls(const std::string& path, std::string_view server, std::uint16_t port) {
    return holds(knownKeys(path), keyOf(server, port));
}

bool rememberSpeaksTls(const std::string& path, std::string_view server, std::uint16_t port, std::string& why) {
    std::vector<std::string> keys = knownKeys(path);
    const std::string key = keyOf(server, port);
    if (holds(keys, key)) return true;
    keys.push_back(std::string(server) + " " + std::to_string(port));
    std::string text = header;
    for (const std::string& known : keys) text += known + "\r\n";

    return replaceWholeFile(path, text, why);
}

} // namespace quillbox
