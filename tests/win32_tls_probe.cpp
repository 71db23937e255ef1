// A helper program for the Win32 TLS test (tests/win32_tls_test.py): connects to a loopback server, lays
// TLS over the socket as a policy says and writes what came of it to standard output, one "key value" line
// each, so a driver outside Wine can judge it.
//   win32_tls_probe ADDRESS PORT [--name HOST] [--ca FILE] [--pin HEX] [--timeout MS] [--bulk]
// --name is the policy's host (the certificate check's name) when it is not ADDRESS, so no name is looked
// up. Once secured: the server's first line; with --bulk the lines up to "." and one long line sent back;
// QUIT and its reply; and how the stream ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/address.h"
#include "net/connection.h"
#include "net/socket.h"
#include "net/tls.h"
#include "support/clock.h"

namespace {

using namespace quillbox;

void say(const char* key, const std::string& value) {
    std::printf("%s %s\n", key, value.c_str());
    std::fflush(stdout);
}

const char* failureName(TlsFailure failure) {
    switch (failure) {
    case TlsFailure::none: return "none";
    case TlsFailure::handshake: return "handshake";
    case TlsFailure::silent: return "silent";
    case TlsFailure::calledOff: return "calledOff";
    case TlsFailure::untrusted: return "untrusted";
    case TlsFailure::expired: return "expired";
    case TlsFailure::wrongName: return "wrongName";
    case TlsFailure::wrongPin: return "wrongPin";
    case TlsFailure::caFile: return "caFile";
    }
    return "?";
}

const char* readName(LineRead read) {
    switch (read) {
    case LineRead::line: return "line";
    case LineRead::piece: return "piece";
    case LineRead::closed: return "closed";
    case LineRead::silent: return "silent";
    case LineRead::calledOff: return "called off";
    }
    return "?";
}

// FNV-1a, 32 bits: the driver computes the same over what it sent or received.
struct Fnv {
    std::uint32_t value = 2166136261u;
    void add(const std::string& bytes) {
        for (unsigned char c : bytes) value = (value ^ c) * 16777619u;
    }
    std::string text() const {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(value));
        return hex;
    }
};

// The bulk exchange: lines in up to "." (each counted with a LF), then one long line out.
void bulk(Connection& connection) {
    const std::int64_t start = millisNow();
    std::string line;
    std::size_t lines = 0;
    std::size_t bytes = 0;
    Fnv received;
    for (;;) {
        LineRead read = connection.readLine(line, 4096);
        if (read != LineRead::line) {
            say("bulk", std::string("ended ") + readName(read));
            return;
        }
        if (line == ".") break;
        ++lines;
        bytes += line.size() + 1;
        received.add(line + "\n");
    }
    say("bulk", "lines " + std::to_string(lines) + " bytes " + std::to_string(bytes) + " fnv " + received.text() +
                    " ms " + std::to_string(millisNow() - start));
    std::string upload;
    for (std::size_t i = 0; i < 100000; ++i) upload += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    Fnv sent;
    sent.add(upload);
    say("upload", std::to_string(upload.size()) + " fnv " + sent.text());
    if (!connection.send(upload + "\r\n")) say("upload-reply", "send failed");
    LineRead read = connection.readLine(line, 512);
    say("upload-reply", read == LineRead::line ? line : std::string(readName(read)));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: win32_tls_probe ADDRESS PORT [--name HOST] [--ca FILE] [--pin HEX] [--timeout MS] [--bulk]\n");
        return 2;
    }
    TlsPolicy policy;
    policy.host = argv[1];
    int timeoutMs = 5000;
    bool wantBulk = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--name" && hasValue) {
            policy.host = argv[++i];
        } else if (option == "--ca" && hasValue) {
            policy.caFile = argv[++i];
        } else if (option == "--pin" && hasValue) {
            policy.pin = parseFingerprint(argv[++i]);
            if (!policy.pin) {
                std::fprintf(stderr, "win32_tls_probe: not a fingerprint: %s\n", argv[i]);
                return 2;
            }
        } else if (option == "--timeout" && hasValue) {
            timeoutMs = std::atoi(argv[++i]);
        } else if (option == "--bulk") {
            wantBulk = true;
        } else {
            std::fprintf(stderr, "win32_tls_probe: unknown option %s\n", option.c_str());
            return 2;
        }
    }

    netStartup();
    ServerAddress address;
    if (!parseHost(argv[1]).isAddress() || !resolveHost(ShortText(argv[1]), address)) {
        std::fprintf(stderr, "win32_tls_probe: give an IP address\n");
        return 2;
    }
    address.port = portToNetwork(static_cast<std::uint16_t>(std::atoi(argv[2])));
    std::unique_ptr<ByteStream> stream;
    if (connectStream(address, millisNow() + 5000, stream) != ConnectOutcome::connected) {
        say("connect", "failed");
        return 1;
    }

    TlsOutcome outcome;
    const std::int64_t start = millisNow();
    std::unique_ptr<ByteStream> secured = startTls(std::move(stream), policy, timeoutMs, outcome);
    say("elapsed", std::to_string(millisNow() - start));
    say("outcome", failureName(outcome.failure));
    say("fingerprint", outcome.fingerprint.empty() ? "-" : outcome.fingerprint);
    say("detail", outcome.detail.empty() ? "-" : outcome.detail);
    if (!secured) return 0;

    Connection connection(std::move(secured), timeoutMs);
    std::string line;
    LineRead read = connection.readLine(line, 512);
    say("line", read == LineRead::line ? line : std::string(readName(read)));
    if (wantBulk) bulk(connection);
    say("quit", connection.send("QUIT\r\n") ? "sent" : "failed");
    read = connection.readLine(line, 512);
    say("reply", read == LineRead::line ? line : std::string(readName(read)));
    read = connection.readLine(line, 512);
    say("end", read == LineRead::line ? "line " + line : std::string(readName(read)));
    return 0;
}
