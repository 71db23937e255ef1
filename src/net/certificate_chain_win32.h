// What SChannel's TLS (tls_schannel.cpp) and WinHTTP's HTTPS (oauth/http_winhttp.cpp) both ask of
// CryptoAPI about a server's certificate: its chain for a server's use, the bits of the chain's status that
// count, the chain's root, and the subject alternative names that the host-name rule reads. Win32 only.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <memory>
#include <string>

#include "net/certificate_names.h"

namespace quillbox {

struct CertificateStoreClose {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct CertificateChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using CertificateStorePtr = std::unique_ptr<void, CertificateStoreClose>;
using CertificateChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, CertificateChainFree>;

struct ServerChain {
    CertificateChainPtr chain;        // null when none was built
    const char* failedCall = nullptr; // then the CryptoAPI call that failed
    DWORD error = 0;                  // and what GetLastError gave after it
};

// The chain from certificate for a server's use, built from the certificates that came with it, those of
// caStore (may be null) and the system's stores.
ServerChain buildServerChain(const CERT_CONTEXT& certificate, HCERTSTORE caStore);

// The chain's error bits that count. The root is where trust is placed, not something proved: a root of
// the CA file (rootFromCaFile; the engine calls it untrusted) or of the system's store is taken without
// its own signature, which Wine 8 cannot verify for an ECDSA root. Every other certificate's signature
// counts. An untrusted root that is not the CA file's leaves the status as the engine gave it.
DWORD chainErrors(const CERT_CHAIN_CONTEXT& chain, bool rootFromCaFile);

// The encoded (DER) bytes of the chain's root certificate; empty when the chain has none.
std::string chainRoot(const CERT_CHAIN_CONTEXT& chain);

// The subject alternative names; none when the extension is missing or cannot be decoded. A DNS name with
// a character outside ASCII can name no host the user can type, so it is left out.
CertificateNames alternativeNames(const CERT_CONTEXT& certificate);

} // namespace quillbox
