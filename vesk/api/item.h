// Event items and the event checksum.
//
// Item: one opaque byte string of an event (the empty item is allowed), owned or referring to a
// decoded input.
// Checksum: the running CRC-32C (Castagnoli, reflected polynomial 0x82f63b78) of an event's
// identifier, type and items. Update continues the CRC from the current value, so
// Checksum{}.Update(a).Update(b) == Checksum{}.Update(a + b). It takes the fastest loop the
// processor has (carry-less multiplies, the crc32 instruction, or a 256-entry table; same
// results).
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
#include <utility>

#include "base/error.h"
#include "base/format.h"

namespace vesk::api {

// The fragment size limit in bytes that every actor output's envelope sender is given.
inline constexpr int EnvelopeMaxSize = 768000;

// One item. It owns its bytes, or, after a decoding that shares its input (UnmarshalShared),
// refers to bytes of that input, which the caller keeps alive and unchanged for as long as the
// item is used. Copying always gives an item that owns its bytes; moving carries a reference
// along. Equality and order are those of the bytes.
class Item {
 public:
  Item() = default;
  Item(std::string bytes) : owned_(std::move(bytes)) {}  // NOLINT: implicit, as a byte string
  Item(std::string_view bytes) : owned_(bytes) {}        // NOLINT
  Item(const char* bytes) : owned_(bytes) {}             // NOLINT

  Item(const Item& other) : owned_(other.view()) {}
  Item& operator=(const Item& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }
  Item(Item&& other) noexcept
      : owned_(std::move(other.owned_)),
        shared_(std::exchange(other.shared_, nullptr)),
        shared_size_(std::exchange(other.shared_size_, 0)) {}
  Item& operator=(Item&& other) noexcept {
    owned_ = std::move(other.owned_);
    shared_ = std::exchange(other.shared_, nullptr);
    shared_size_ = std::exchange(other.shared_size_, 0);
    return *this;
  }

  // The bytes.
  std::string_view view() const {
    return shared_ != nullptr ? std::string_view(shared_, shared_size_) : std::string_view(owned_);
  }
  const char* data() const { return view().data(); }
  size_t size() const { return shared_ != nullptr ? shared_size_ : owned_.size(); }
  bool empty() const { return size() == 0; }
  // Whether the item refers to bytes it does not own.
  bool shared() const { return shared_ != nullptr; }

  // Replaces the bytes with a copy of `bytes`, in the item's own buffer if it is large enough.
  void Assign(std::string_view bytes) {
    shared_ = nullptr;
    shared_size_ = 0;
    owned_.clear();
    owned_.append(bytes);
  }
  // Replaces the bytes with a reference to `bytes`, which must outlive every use of the item.
  void Share(std::string_view bytes) {
    if (bytes.empty()) {
      Clear();
      return;
    }
    owned_.clear();
    shared_ = bytes.data();
    shared_size_ = bytes.size();
  }
  // Empty, keeping its own buffer for later bytes.
  void Clear() {
    shared_ = nullptr;
    shared_size_ = 0;
    owned_.clear();
  }
  // The item's own buffer, for code that fills it in place (referred bytes are copied in
  // first).
  std::string& Buffer() {
    if (shared_ != nullptr) Assign(std::string_view(shared_, shared_size_));
    return owned_;
  }

  friend bool operator==(const Item& a, const Item& b) { return a.view() == b.view(); }
  friend auto operator<=>(const Item& a, const Item& b) { return a.view() <=> b.view(); }

 private:
  std::string owned_;
  const char* shared_ = nullptr;  // the referred bytes, or null when the item owns its bytes
  size_t shared_size_ = 0;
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
// The loops behind Update, exposed for the tests and the benchmark (vesk/api/checksum.cpp
// describes them). Each continues a CRC like Update.
using Crc32cFunction = uint32_t (*)(uint32_t crc, const uint8_t* p, size_t n);
struct Crc32cLoop {
  std::string_view name;  // "wide-fold", "streams", "table"
  Crc32cFunction run;
};
// The loops this processor can run, fastest first (Update takes the first); the table loop,
// which runs anywhere, is last.
std::span<const Crc32cLoop> Crc32cLoops();
uint32_t Crc32cTable(uint32_t crc, const uint8_t* p, size_t n);
bool HaveCrc32cInstruction();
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
