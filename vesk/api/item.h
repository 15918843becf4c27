// Event items and the event checksum.
//
// Item: one opaque byte string of an event (the empty item is allowed).
// Checksum: the running CRC-32C (Castagnoli, reflected polynomial 0x82f63b78) of an event's
// identifier, type and items. Update continues the CRC from the current value, so
// Checksum{}.Update(a).Update(b) == Checksum{}.Update(a + b). It uses the SSE4.2 crc32
// instruction when the processor has it and a 256-entry table otherwise (same results).
// ItemEncoding: how event items are written in JSON (binary as Base64, text, JSON).
//
// All of these are plain values; every function is thread-safe.

#ifndef VESK_API_ITEM_H_
#define VESK_API_ITEM_H_

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace vesk::api {

// The fragment size limit in bytes that every actor output's envelope sender is given.
inline constexpr int EnvelopeMaxSize = 768000;

struct Item {
  std::string data;  // the raw bytes

  Item() = default;
  Item(std::string bytes) : data(std::move(bytes)) {}  // NOLINT: implicit, as a byte string
  Item(const char* bytes) : data(bytes) {}             // NOLINT
  Item(std::string_view bytes) : data(bytes) {}        // NOLINT

  size_t size() const { return data.size(); }
  bool empty() const { return data.empty(); }

  friend bool operator==(const Item&, const Item&) = default;
  friend auto operator<=>(const Item&, const Item&) = default;
};

struct Checksum {
  uint32_t value = 0;

  // The CRC-32C continued from this value over `bytes`.
  Checksum Update(std::span<const uint8_t> bytes) const;
  Checksum Update(std::string_view bytes) const {
    return Update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }

  friend bool operator==(const Checksum&, const Checksum&) = default;
  friend auto operator<=>(const Checksum&, const Checksum&) = default;
};

namespace detail {
// The loops behind Update, exposed for the tests and the benchmark: the byte-at-a-time table
// loop, and (only where the processor has SSE4.2) the hardware loop, which folds the bulk with
// carry-less multiplies when available and does the rest with three crc32 instruction streams
// (Crc32cStreams alone). Update picks the fastest one available.
uint32_t Crc32cTable(uint32_t crc, const uint8_t* p, size_t n);
bool HaveCrc32cInstruction();
uint32_t Crc32cHardware(uint32_t crc, const uint8_t* p, size_t n);
uint32_t Crc32cStreams(uint32_t crc, const uint8_t* p, size_t n);
}  // namespace detail

enum class ItemEncoding : int32_t { ItemBinary = 0, ItemText = 1, ItemJSON = 2 };

// "ItemBinary", "ItemText", "ItemJSON", otherwise "ItemEncoding(N)".
std::string String(ItemEncoding e);
// "binary", "text", "json", otherwise "encoding(N)"; never fails.
std::string MarshalText(ItemEncoding e);
// Binary, Text or JSON without regard to case (simple case folding); otherwise
// "Invalid ItemEncoding: '<text>'" with `e` unchanged.
base::Error UnmarshalText(ItemEncoding& e, std::string_view text);

}  // namespace vesk::api

template <>
struct base::Formatter<vesk::api::Checksum> {
  static constexpr std::string_view kTypeName = "api.Checksum";
  static void Format(base::FormatState& st, const vesk::api::Checksum& c) { st.WriteUint(c.value); }
};

template <>
struct base::Formatter<vesk::api::ItemEncoding> {
  static constexpr std::string_view kTypeName = "api.ItemEncoding";
  static void Format(base::FormatState& st, const vesk::api::ItemEncoding& e) {
    if (st.verb() == 'd') {
      st.WriteInt(static_cast<int32_t>(e));
    } else {
      st.WriteString(vesk::api::String(e));
    }
  }
};

#endif  // VESK_API_ITEM_H_
