// Certificate signing requests of a client's TLS identity, and their fingerprint.
//
// CreateCSR builds a PKCS#10 request (version 0) for a key, with
//   subject   one O entry per organization (an empty one included), then CN when not empty;
//   SANs      the host list split at ',', each piece trimmed of blanks: an IPv4 or IPv6
//             address becomes an IP SAN (4 or 16 bytes), anything else a DNS SAN; empty pieces
//             are skipped, order is kept, and no extension is added when nothing is left;
//   signature ECDSA with the hash that matches the key's curve (SHA-512 for P-521).
//
// GetCSRHash gives the lookup fingerprint administration tools use to find an account: the
// SHA-1 of the request's DER as upper-case hex pairs joined by blanks (59 characters). SHA-1
// serves here only as a lookup key, never as proof of anything.
//
// Thread-safe.

#ifndef VESK_VESK_TOOLS_CSR_H_
#define VESK_VESK_TOOLS_CSR_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vesk/tools/openssl.h"

namespace vesk::tools {

struct CertSubject {
  std::vector<std::string> organization;
  std::string common_name;
};

struct CertHosts {
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;  // raw bytes: 4 for IPv4, 16 for IPv6
};

// Splits a host list as CreateCSR does.
CertHosts ParseCertHosts(std::string_view hosts);

// The DER bytes of a request signed with `key`. A null key fails with "No private key"; a DNS
// name that is not ASCII with "x509: \"<name>\" cannot be encoded as an IA5String".
base::Result<std::string> CreateCSR(const PrivateKey& key, std::string_view hosts,
                                    const CertSubject& subject);

// The fingerprint of a request. With `pem` the first PEM block of `text` is hashed, and only
// when its type is "CERTIFICATE REQUEST"; without, the bytes of `text` themselves. An empty
// text, or a text without such a block, gives the empty text.
std::string GetCSRHash(std::string_view text, bool pem);

}  // namespace vesk::tools

#endif  // VESK_VESK_TOOLS_CSR_H_
