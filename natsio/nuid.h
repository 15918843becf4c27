// Unique identifiers for reply inboxes and anonymous identities.
//
// An identifier is 22 characters from 0-9, A-Z and a-z: a 12-character prefix drawn from the
// system's secure random source, then a 10-character base-62 sequence number that advances by a
// random step (33 to 332) with every identifier. When the sequence runs out a new prefix is
// drawn. Identifiers are unique within the process and, with overwhelming probability, across
// processes; they are not secret (the sequence part is predictable).
//
// NewNuid() uses one process-wide generator behind a lock; a Nuid may also be owned privately.

#ifndef VESK_NATSIO_NUID_H_
#define VESK_NATSIO_NUID_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace natsio {

class Nuid {
 public:
  static constexpr size_t kLength = 22;
  static constexpr size_t kPrefixLength = 12;
  static constexpr std::string_view kDigits =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

  // A generator with a fresh random prefix and sequence.
  Nuid();

  // The next identifier. Not thread-safe: one owner, or NewNuid().
  std::string Next();

 private:
  void Randomize();  // new prefix, sequence and step

  char prefix_[kPrefixLength];
  uint64_t seq_ = 0;
  uint64_t inc_ = 0;
};

// The next identifier of the process-wide generator. Thread-safe.
std::string NewNuid();

// "_INBOX." followed by a new identifier (29 characters).
std::string NewInbox();

}  // namespace natsio

#endif  // VESK_NATSIO_NUID_H_
