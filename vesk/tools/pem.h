// PEM: text armour around DER bytes.
//
//   -----BEGIN CERTIFICATE REQUEST-----
//   MIIBpTCCAQYCAQAwKTEJMAcGA1UEChMAMRwwGgYDVQQDExNh...   (base64, 64 characters a line)
//   -----END CERTIFICATE REQUEST-----
//
// Pure functions; thread-safe.

#ifndef VESK_VESK_TOOLS_PEM_H_
#define VESK_VESK_TOOLS_PEM_H_

#include <optional>
#include <string>
#include <string_view>

namespace vesk::tools {

struct PemBlock {
  std::string type;   // the word(s) after "BEGIN ", e.g. "EC PRIVATE KEY"
  std::string bytes;  // the decoded content (DER)
};

// The first block of any type in `text` (text before it is skipped), or nothing when there is
// no well-formed block.
std::optional<PemBlock> DecodePEM(std::string_view text);

// `der` as one block of `type`, with 64-character lines and a final line break.
std::string EncodePEM(std::string_view type, std::string_view der);

}  // namespace vesk::tools

#endif  // VESK_VESK_TOOLS_PEM_H_
