/*
 * Builds 22-character identifiers from a random prefix and a base-62 counter. Construction seeds
 * prefix, counter and step; each Next() then advances the counter and reseeds all three once it
 * leaves its ten-digit range. NewNuid() serialises callers on one shared generator, and NewInbox()
 * builds on it.
 */
#include "natsio/nuid.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace natsio {
namespace {

constexpr uint64_t kBase = 62;
constexpr size_t kSeqLength = Nuid::kLength - Nuid::kPrefixLength;
constexpr uint64_t kMaxSeq = 839299365868340224ULL;  // 62^10
constexpr uint64_t kMinInc = 33;
constexpr uint64_t kMaxInc = 333;

// Fills `buf` from the kernel's secure random source.
void SecureRandom(void* buf, size_t len) {
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues until the buffer is full.
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
}

uint64_t RandomBelow(uint64_t bound) {
  uint64_t v = 0;
  SecureRandom(&v, sizeof v);
  return v % bound;
}

}  // namespace

Nuid::Nuid() { Randomize(); }

void Nuid::Randomize() {
  unsigned char bytes[kPrefixLength];
  SecureRandom(bytes, sizeof bytes);
  for (size_t i = 0; i < kPrefixLength; ++i) prefix_[i] = kDigits[bytes[i] % kBase];
  seq_ = RandomBelow(kMaxSeq);
  inc_ = kMinInc + RandomBelow(kMaxInc - kMinInc);
}

std::string Nuid::Next() {
  seq_ += inc_;
  if (seq_ >= kMaxSeq) Randomize();
  std::string out(kLength, '0');
  out.replace(0, kPrefixLength, prefix_, kPrefixLength);
  uint64_t v = seq_;
  // Digits are written from the right over the '0' fill, so a sequence of 63 gives "0000000011".
  for (size_t i = kLength; i > kPrefixLength; --i) {
    out[i - 1] = kDigits[v % kBase];
    v /= kBase;
  }
  static_assert(kSeqLength == 10);
  return out;
}

std::string NewNuid() {
  static std::mutex mu;
  static Nuid nuid;
  std::lock_guard<std::mutex> lock(mu);
  return nuid.Next();
}

std::string NewInbox() { return "_INBOX." + NewNuid(); }

}  // namespace natsio
