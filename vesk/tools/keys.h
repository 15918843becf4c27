// Elliptic-curve keys of a client's TLS identity.
//
// The client's key is ECDSA on NIST P-521; its stored form is SEC 1 DER (the "EC PRIVATE KEY"
// PEM block). Thread-safe.

#ifndef VESK_VESK_TOOLS_KEYS_H_
#define VESK_VESK_TOOLS_KEYS_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "vesk/tools/openssl.h"

namespace vesk::tools {

// A new P-521 key from the system's secure random source.
base::Result<PrivateKey> GenerateKey();

// Parses SEC 1 DER. A key of any other type than EC is refused. Errors read
// "Could not parse EC private key: <reason>".
base::Result<PrivateKey> ParseECPrivateKey(std::string_view der);

// The SEC 1 DER form of an EC private key.
base::Result<std::string> MarshalECPrivateKey(const PrivateKey& key);

// A key object holding only the public half of `key` (null for a null key).
PrivateKey PublicHalf(const PrivateKey& key);

// The curve's short name ("P-521"), or empty for a key that is not on a named curve.
std::string CurveName(const PrivateKey& key);

}  // namespace vesk::tools

#endif  // VESK_VESK_TOOLS_KEYS_H_
