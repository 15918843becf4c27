// Byte strings for codec tests: hexadecimal text ("0a 10 ff"), runs of one byte, and
// concatenation.

#ifndef VESK_API_DETAIL_TEST_BYTES_H_
#define VESK_API_DETAIL_TEST_BYTES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::api::detail {

using Bytes = std::vector<uint8_t>;

// "0a 10 ff" -> bytes (blanks are skipped).
inline Bytes H(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// `n` bytes of value `b`.
inline Bytes Rep(uint8_t b, size_t n) { return Bytes(n, b); }

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace vesk::api::detail

#endif  // VESK_API_DETAIL_TEST_BYTES_H_
