// Logins: USER/PASS, and SASL (AUTH, RFC 5034) with PLAIN (RFC 4616) for a password, XOAUTH2 and
// OAUTHBEARER (RFC 7628) for an OAuth2 access token; and which of them a login uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pop3/session.h"

namespace quillbox {

enum class AuthMethod { userPass, plain, xoauth2, oauthbearer };

// What popauth asks for: a method, or automatic (the server's SASL list decides).
enum class AuthChoice { automatic, userPass, plain, xoauth2, oauthbearer };

// The method of a login. An explicit choice is taken as it stands. automatic: a token goes by OAUTHBEARER
// or XOAUTH2, whichever the server's SASL line lists (OAUTHBEARER when both), and nullopt when it lists
// neither; a password by PLAIN when listed, else USER/PASS (so also when the capabilities are unknown).
std::optional<AuthMethod> chooseAuthMethod(AuthChoice choice, const Capabilities& capabilities, bool token);

// The mechanism's name on the wire; empty for USER/PASS.
std::string_view mechanismName(AuthMethod method);

// The client's first (and only) response of each mechanism, before base64.
std::string plainResponse(std::string_view user, std::string_view password);
std::string xoauth2Response(std::string_view user, std::string_view token);
// host and port are the server's as the client connects to it (RFC 7628's host and port keys).
std::string oauthbearerResponse(std::string_view user, std::string_view host, std::uint16_t port,
                                std::string_view token);

struct SaslOutcome {
    Reply reply;             // the server's last reply: +OK means logged in; "000" when the link ended
    std::string serverError; // an error the server sent as a challenge (OAuth2's JSON), decoded
};

// AUTH with one response. The response goes in the command line itself when initialResponse is allowed
// and the line fits POP3's 255 bytes, else as the answer to the server's "+ " challenge (XOAUTH2 as
// Exchange Online takes it). A second challenge is the server's error: it is kept in serverError and
// answered as the mechanism says, so that the server ends the exchange with its -ERR. The response never
// reaches a log.
SaslOutcome authenticate(Pop3Session& session, AuthMethod method, std::string_view response, bool initialResponse);

// The USER/PASS login as one run of the session, with its pipelining policy: USER and PASS go together
// when the server takes commands ahead of their replies, one at a time when not; nothing goes behind PASS
// before its reply is in, since servers that hand the login to another process (Courier, checkpassword)
// lose whatever came with it. The caller only shows the replies.
class UserPassLogin {
public:
    UserPassLogin(Pop3Session& session, bool pipelined, std::string_view user, std::string_view password);
    // USER's reply; PASS goes out with USER when pipelined.
    Reply userReply();
    // PASS's reply, after an accepted USER; PASS is sent now unless it went with USER.
    Reply passwordReply();

private:
    Pop3Session& session_;
    bool pipelined_;
    std::string user_;
    std::string pass_;
};

} // namespace quillbox
