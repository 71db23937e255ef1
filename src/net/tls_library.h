// What each TLS library supplies to the one front in tls.cpp: a client stream that sets itself up for a
// policy, runs the handshake, hands out the server certificate's bytes and judges its chain and name. The
// front owns the sequence and the verdicts that are the same for every library: the fingerprint, the pin,
// and nothing sent before the certificate has passed. Only tls.cpp and the library files include this.
#pragma once

#include <memory>
#include <string>

#include "net/stream.h"
#include "net/tls.h"

namespace quillbox {

class TlsLibraryStream : public ByteStream {
public:
    // Ready for policy: the CA file loaded (caFile on failure), the name or address that the certificate
    // must carry, a name as SNI (an address never). False with outcome's failure and detail set.
    virtual bool setUp(const TlsPolicy& policy, TlsOutcome& outcome) = 0;
    // The client handshake, every wait bounded by deadline, the certificate not judged yet: false with
    // handshake, silent or calledOff.
    virtual bool handshake(Deadline deadline, TlsOutcome& outcome) = 0;
    // The server certificate as DER bytes; empty when none came.
    virtual std::string peerCertificate() = 0;
    // The library's verdict on the chain (a trusted root, or the CA file's; the dates) and on the name that
    // setUp was given: none, untrusted, expired or wrongName, with the library's words in detail.
    virtual TlsFailure judgeChainAndName(const TlsPolicy& policy, std::string& detail) = 0;
};

// The library's stream over lower (tls_openssl.cpp or tls_schannel.cpp, as the build picks).
std::unique_ptr<TlsLibraryStream> makeTlsLibraryStream(std::unique_ptr<ByteStream> lower);

} // namespace quillbox
