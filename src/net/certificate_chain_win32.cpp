#include "net/certificate_chain_win32.h"

namespace quillbox {

ServerChain buildServerChain(const CERT_CONTEXT& certificate, HCERTSTORE caStore) {
    ServerChain built;
    CertificateStorePtr extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) {
        built.failedCall = "CertOpenStore";
        built.error = GetLastError();
        return built;
    }
    if (certificate.hCertStore != nullptr) CertAddStoreToCollection(extra.get(), certificate.hCertStore, 0, 0);
    if (caStore != nullptr) CertAddStoreToCollection(extra.get(), caStore, 0, 0);
    static char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    if (!CertGetCertificateChain(nullptr, &certificate, nullptr, extra.get(), &parameters, 0, nullptr, &chain)) {
        built.failedCall = "CertGetCertificateChain";
        built.error = GetLastError();
        return built;
    }
    built.chain.reset(chain);
    return built;
}

DWORD chainErrors(const CERT_CHAIN_CONTEXT& chain, bool rootFromCaFile) {
    DWORD status = chain.TrustStatus.dwErrorStatus;
    const bool rootTrusted = rootFromCaFile || (status & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0;
    if (!rootTrusted) return status;
    DWORD belowRoot = 0;
    for (DWORD c = 0; c < chain.cChain; ++c) {
        const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[c];
        for (DWORD e = 0; e < simple.cElement; ++e) {
            const bool root = c + 1 == chain.cChain && e + 1 == simple.cElement;
            if (!root) belowRoot |= simple.rgpElement[e]->TrustStatus.dwErrorStatus;
        }
    }
    status &= ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_NOT_SIGNATURE_VALID};
    return status | (belowRoot & CERT_TRUST_IS_NOT_SIGNATURE_VALID);
}

std::string chainRoot(const CERT_CHAIN_CONTEXT& chain) {
    if (chain.cChain == 0) return {};
    const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[chain.cChain - 1];
    if (simple.cElement == 0) return {};
    const CERT_CONTEXT& root = *simple.rgpElement[simple.cElement - 1]->pCertContext;
    return {reinterpret_cast<const char*>(root.pbCertEncoded), root.cbCertEncoded};
}

CertificateNames alternativeNames(const CERT_CONTEXT& certificate) {
    CertificateNames names;
    const CERT_INFO& info = *certificate.pCertInfo;
    const CERT_EXTENSION* extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    if (extension == nullptr) return names;
    CERT_ALT_NAME_INFO* decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
        return names;
    }
    for (DWORD i = 0; i < decoded->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && entry.pwszDNSName != nullptr) {
            std::string name;
            bool ascii = true;
            for (const wchar_t* c = entry.pwszDNSName; *c != 0; ++c) {
                ascii = ascii && *c < 0x80;
                name += static_cast<char>(*c);
            }
            if (ascii) names.dnsNames.push_back(std::move(name));
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
            names.ipAddresses.emplace_back(entry.IPAddress.pbData, entry.IPAddress.pbData + entry.IPAddress.cbData);
        }
    }
    LocalFree(decoded);
    return names;
}

} // namespace quillbox
