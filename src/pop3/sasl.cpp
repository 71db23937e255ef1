#include "pop3/sasl.h"

#include <algorithm>

#include "support/base64.h"

namespace quillbox {

namespace {

// RFC 5034: the AUTH command line, its CR LF included, is at most 255 bytes.
constexpr std::size_t commandLimit = 255;

bool listed(const Capabilities& capabilities, std::string_view name) {
    return std::find(capabilities.sasl.begin(), capabilities.sasl.end(), name) != capabilities.sasl.end();
}

// A challenge line: "+" alone or "+ " and base64; never "+OK".
bool isChallenge(const Reply& reply) {
    return reply.complete && !reply.line.empty() && reply.line[0] == '+' &&
           (reply.line.size() == 1 || reply.line[1] == ' ');
}

std::string_view challengeText(const Reply& reply) {
    return reply.line.size() > 2 ? std::string_view(reply.line).substr(2) : std::string_view();
}

// RFC 7628's saslname: "," and "=" escaped.
std::string saslName(std::string_view user) {
    std::string name;
    for (char c : user) {
        if (c == ',') name += "=2C";
        else if (c == '=') name += "=3D";
        else name += c;
    }
    return name;
}

// Sends a line of any length (a token runs past a command's 255 bytes) and reads the reply.
Reply exchange(Pop3Session& session, const std::string& line) {
    session.flushQueue();
    session.connection().send(line + "\r\n"); // a failed send ends the link: the read gives "000"
    return session.readReply();
}

} // namespace

std::optional<AuthMethod> chooseAuthMethod(AuthChoice choice, const Capabilities& capabilities, bool token) {
    switch (choice) {
    case AuthChoice::userPass: return AuthMethod::userPass;
    case AuthChoice::plain: return AuthMethod::plain;
    case AuthChoice::xoauth2: return AuthMethod::xoauth2;
    case AuthChoice::oauthbearer: return AuthMethod::oauthbearer;
    case AuthChoice::automatic: break;
    }
    if (token) {
        if (listed(capabilities, "OAUTHBEARER")) return AuthMethod::oauthbearer;
        if (listed(capabilities, "XOAUTH2")) return AuthMethod::xoauth2;
        return std::nullopt;
    }
    return listed(capabilities, "PLAIN") ? AuthMethod::plain : AuthMethod::userPass;
}

std::string_view mechanismName(AuthMethod method) {
    switch (method) {
    case AuthMethod::plain: return "PLAIN";
    case AuthMethod::xoauth2: return "XOAUTH2";
    case AuthMethod::oauthbearer: return "OAUTHBEARER";
    case AuthMethod::userPass: break;
    }
    return {};
}

std::string plainResponse(std::string_view user, std::string_view password) {
    std::string response(1, '\0'); // no authorization identity: the user logs in as itself
    response += user;
    response += '\0';
    response += password;
    return response;
}

std::string xoauth2Response(std::string_view user, std::string_view token) {
    return "user=" + std::string(user) + "\x01" "auth=Bearer " + std::string(token) + "\x01\x01";
}

std::string oauthbearerResponse(std::string_view user, std::string_view host, std::uint16_t port,
                                std::string_view token) {
    return "n,a=" + saslName(user) + ",\x01" "host=" + std::string(host) + "\x01" "port=" + std::to_string(port) +
           "\x01" "auth=Bearer " + std::string(token) + "\x01\x01";
}

SaslOutcome authenticate(Pop3Session& session, AuthMethod method, std::string_view response, bool initialResponse) {
    SaslOutcome outcome;
    const std::string command = "AUTH " + std::string(mechanismName(method));
    const std::string encoded = encodeBase64(response);
    // An empty response is sent as "=" (RFC 5034), so that it is not taken for a missing one.
    const std::string inLine = command + " " + (encoded.empty() ? "=" : encoded);
    Reply reply;
    if (initialResponse && inLine.size() + 2 <= commandLimit) {
        reply = exchange(session, inLine);
    } else {
        reply = exchange(session, command);
        if (isChallenge(reply)) reply = exchange(session, encoded);
    }
    if (isChallenge(reply)) {
        // The server's error, as OAuth2 servers send it: a JSON object in base64. XOAUTH2 takes an empty
        // line for an answer, OAUTHBEARER a lone 0x01 (RFC 7628); any other mechanism is cancelled.
        outcome.serverError = decodeBase64(challengeText(reply));
        const std::string answer = method == AuthMethod::xoauth2       ? std::string()
                                   : method == AuthMethod::oauthbearer ? encodeBase64("\x01")
                                                                       : std::string("*");
        reply = exchange(session, answer);
    }
    outcome.reply = reply;
    return outcome;
}

UserPassLogin::UserPassLogin(Pop3Session& session, bool pipelined, std::string_view user, std::string_view password)
    : session_(session), pipelined_(pipelined), user_("USER " + std::string(user)),
      pass_("PASS " + std::string(password)) {}

Reply UserPassLogin::userReply() {
    if (!pipelined_) return session_.command(user_);
    session_.queue(user_);
    session_.queue(pass_);
    session_.flushQueue();
    return session_.readReply();
}

Reply UserPassLogin::passwordReply() { return pipelined_ ? session_.readReply() : session_.command(pass_); }

} // namespace quillbox
