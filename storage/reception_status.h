// EnvelopeStorageReceptionStatus: the reception status of a stored envelope and of each of its
// stored events, and the error values of the storage layer.
//
// A signed 64-bit value with five named values, 0 to 4. The database holds its text form: the
// name without its 24-character prefix "EnvelopeStorageReception", in lower case ("unknown",
// "receiving", "complete", "error", "stalled"). Reading a text matches the five words without
// regard to letter case (simple Unicode case folding: besides ASCII, the long s U+017F counts
// as s and the Kelvin sign U+212A as k); nothing is trimmed.
//
// A plain value; thread-safe.

#ifndef VESK_STORAGE_RECEPTION_STATUS_H_
#define VESK_STORAGE_RECEPTION_STATUS_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace storage {

class EnvelopeStorageReceptionStatus {
 public:
  constexpr EnvelopeStorageReceptionStatus() = default;
  constexpr explicit EnvelopeStorageReceptionStatus(int64_t v) : value_(v) {}

  constexpr int64_t value() const { return value_; }

  // The constant's name ("EnvelopeStorageReceptionComplete"), or
  // "EnvelopeStorageReceptionStatus(<n>)" for any other value.
  std::string String() const;
  // String() without its first 24 characters, in lower case ("complete", "status(7)"); never
  // fails.
  std::string MarshalText() const;
  // Sets the value whose text form equals `text` without regard to case; otherwise
  // "Invalid EnvelopeStorageReceptionStatus: '<text>'" and the value is unchanged.
  base::Error UnmarshalText(std::string_view text);

  friend constexpr bool operator==(EnvelopeStorageReceptionStatus,
                                   EnvelopeStorageReceptionStatus) = default;
  friend constexpr auto operator<=>(EnvelopeStorageReceptionStatus,
                                    EnvelopeStorageReceptionStatus) = default;

  static constexpr std::string_view kTypeName = "storage.EnvelopeStorageReceptionStatus";

 private:
  int64_t value_ = 0;
};

inline constexpr EnvelopeStorageReceptionStatus EnvelopeStorageReceptionUnknown{0};
inline constexpr EnvelopeStorageReceptionStatus EnvelopeStorageReceptionReceiving{1};
inline constexpr EnvelopeStorageReceptionStatus EnvelopeStorageReceptionComplete{2};
inline constexpr EnvelopeStorageReceptionStatus EnvelopeStorageReceptionError{3};
inline constexpr EnvelopeStorageReceptionStatus EnvelopeStorageReceptionStalled{4};

// "Invalid Pipeline Status".
const base::Error& ErrInvalidPipelineStatus();
// "No such ID".
const base::Error& ErrNoSuchID();

}  // namespace storage

#endif  // VESK_STORAGE_RECEPTION_STATUS_H_
