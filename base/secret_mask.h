// kSecretMask: what every text form, log line and quoted command shows in place of a secret
// (an account's API key). The secret itself travels only where it is needed (the wire, the
// administration tool's command line).

#ifndef VESK_BASE_SECRET_MASK_H_
#define VESK_BASE_SECRET_MASK_H_

#include <string_view>

namespace base {

inline constexpr std::string_view kSecretMask = "********";

}  // namespace base

#endif  // VESK_BASE_SECRET_MASK_H_
