// The binary codec of the message engine: Size, MarshalTo, Marshal and Unmarshal expanded per
// record from its field table (see vesk/api/message.h). The records' .cpp files include it through
// vesk/api/detail/engine.h (VESK_API_DEFINE_MESSAGE); the fuzz targets and benchmarks may
// include it directly.
//
// Writing: Size walks the fields; MarshalTo checks the buffer once against Size and then writes
// fields in ascending number, each contained record prefixed by its own Size (so a record k
// levels deep is sized k+1 times; nothing is cached). Only a time point out of range fails.
//
// Reading: one pass, merging into the record as it stands, with the checks and texts of the
// schema's readers; unknown fields are skipped with skipVesk. Lengths are checked before any
// addition so that nothing overflows; the only recursion follows record nesting, which the
// schema bounds.

#ifndef VESK_API_DETAIL_CODEC_H_
#define VESK_API_DETAIL_CODEC_H_

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/format.h"
#include "vesk/api/message.h"
#include "vesk/api/wire.h"

namespace vesk::api::detail {

// ---- the Timestamp message, read and written with the same engine ----

struct WireTimestamp {
  int64_t Seconds = 0;
  int32_t Nanos = 0;

  static constexpr RecordInfo kInfo{"Timestamp", "Timestamp", "google.protobuf.Timestamp", {0}, 0};
  static constexpr auto kFields =
      std::tuple{Field<1, &WireTimestamp::Seconds>{"Seconds", "seconds"},
                 Field<2, &WireTimestamp::Nanos>{"Nanos", "nanos"}};
};

// The range errors of the Timestamp conversion.
base::Error TimestampRangeError(int64_t seconds, int32_t nanos);

// ---- errors of the readers (cold paths) ----
base::Error EndGroupError(std::string_view record);
base::Error IllegalTagError(std::string_view record, int32_t field, int wire);
base::Error WrongWireTypeError(int wire, std::string_view field);

// ---- engine entry points ----
template <Message T>
size_t SizeOf(const T& m);
template <Message T>
uint8_t* WriteRecord(const T& m, uint8_t* p, base::Error& err);
template <Message T>
base::Error MergeFrom(T& m, const uint8_t* b, size_t len);

// ---- varints ----

inline uint8_t* PutVarint(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// Reads a varint into 64 bits. The overflow test comes before the end-of-input test, so a
// tenth byte with its top bit set fails with the overflow even at the end of the input.
inline base::Error ReadVarint(const uint8_t* b, size_t len, size_t& p, uint64_t& out) {
  // Fast path: the common one-byte varint.
  if (p < len && b[p] < 0x80) {
    out = b[p++];
    return {};
  }
  uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) return ErrIntOverflowVesk();
    if (p >= len) return ErrUnexpectedEOF();
    const uint8_t c = b[p++];
    v |= uint64_t{c & 0x7Fu} << shift;
    if (c < 0x80) break;
  }
  out = v;
  return {};
}

// Reads a varint OR-ing each byte into `acc` as it comes (so a truncated varint leaves the bits
// read so far). U is uint64_t, or uint32_t for the fields decoded in 32-bit arithmetic, where
// bytes at shift 35 and above contribute nothing.
template <class U>
base::Error ReadVarintInto(const uint8_t* b, size_t len, size_t& p, U& acc) {
  acc = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift >= 64) return ErrIntOverflowVesk();
    if (p >= len) return ErrUnexpectedEOF();
    const uint8_t c = b[p++];
    if (shift < sizeof(U) * 8) acc |= static_cast<U>(static_cast<U>(c & 0x7Fu) << shift);
    if (c < 0x80) break;
  }
  return {};
}

// Reads the length of a length-delimited value and checks it; on success [p, end) is the
// payload.
inline base::Error ReadLength(const uint8_t* b, size_t len, size_t& p, size_t& end) {
  uint64_t raw = 0;
  if (base::Error err = ReadVarint(b, len, p, raw)) return err;
  const auto n = static_cast<int64_t>(raw);
  if (n < 0) return ErrInvalidLengthVesk();
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - p) {
    return ErrInvalidLengthVesk();
  }
  if (static_cast<uint64_t>(n) > len - p) return ErrUnexpectedEOF();
  end = p + static_cast<size_t>(n);
  return {};
}

// ---- value kinds ----

template <class T>
concept Enumeration = std::is_enum_v<T>;

// Varint kinds: the bits written and how they are read back.
template <class T>
struct VarintKind;

template <>
struct VarintKind<uint64_t> {
  static uint64_t Bits(uint64_t v) { return v; }
  using Acc = uint64_t;
  static void Store(uint64_t& v, Acc a) { v = a; }
};
template <>
struct VarintKind<int64_t> {
  static uint64_t Bits(int64_t v) { return static_cast<uint64_t>(v); }
  using Acc = uint64_t;
  static void Store(int64_t& v, Acc a) { v = static_cast<int64_t>(a); }
};
template <>
struct VarintKind<uint32_t> {
  static uint64_t Bits(uint32_t v) { return v; }
  using Acc = uint32_t;
  static void Store(uint32_t& v, Acc a) { v = a; }
};
template <>
struct VarintKind<int32_t> {
  static uint64_t Bits(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
  using Acc = uint32_t;
  static void Store(int32_t& v, Acc a) { v = static_cast<int32_t>(a); }
};
template <>
struct VarintKind<Checksum> {
  static uint64_t Bits(Checksum v) { return v.value; }
  using Acc = uint32_t;
  static void Store(Checksum& v, Acc a) { v.value = a; }
};
template <Enumeration E>
struct VarintKind<E> {
  static uint64_t Bits(E v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
  }
  using Acc = uint32_t;
  static void Store(E& v, Acc a) { v = static_cast<E>(static_cast<int32_t>(a)); }
};

template <class T>
concept IsVarint = requires {
  typename VarintKind<T>::Acc;
}
|| std::is_same_v<T, bool>;

// Reads a varint field in place: zeroed, then OR-ed byte by byte (partial bits stay on a
// failure); a flag goes through a temporary and is unchanged on a failure.
template <class T>
base::Error ReadVarintField(const uint8_t* b, size_t len, size_t& p, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    uint64_t tmp = 0;
    if (base::Error err = ReadVarint(b, len, p, tmp)) return err;
    v = tmp != 0;
    return {};
  } else {
    using K = VarintKind<T>;
    typename K::Acc acc = 0;
    if (p < len && b[p] < 0x80) {
      K::Store(v, static_cast<typename K::Acc>(b[p++]));
      return {};
    }
    base::Error err = ReadVarintInto(b, len, p, acc);
    K::Store(v, acc);
    return err;
  }
}

template <class T>
uint64_t VarintBits(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? 1 : 0;
  } else {
    return VarintKind<T>::Bits(v);
  }
}

template <class T>
bool VarintIsSet(const T& v) {
  return VarintBits(v) != 0;
}

// Length-delimited kinds: payload size, writing and reading (merge rules per kind).
template <class T>
struct PayloadKind;

template <>
struct PayloadKind<std::string> {
  static bool IsSet(const std::string& v) { return !v.empty(); }
  static size_t Size(const std::string& v) { return v.size(); }
  static uint8_t* Write(const std::string& v, uint8_t* p, base::Error&) {
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p + v.size();
  }
  static base::Error Read(std::string& v, const uint8_t* b, size_t n) {
    v.assign(reinterpret_cast<const char*>(b), n);
    return {};
  }
  // A new list element, built in place.
  static void Append(std::vector<std::string>& list, const uint8_t* b, size_t n) {
    list.emplace_back(reinterpret_cast<const char*>(b), n);
  }
};

template <>
struct PayloadKind<Item> {
  static bool IsSet(const Item& v) { return !v.data.empty(); }
  static size_t Size(const Item& v) { return v.data.size(); }
  static uint8_t* Write(const Item& v, uint8_t* p, base::Error& err) {
    return PayloadKind<std::string>::Write(v.data, p, err);
  }
  static base::Error Read(Item& v, const uint8_t* b, size_t n) {
    v.data.assign(reinterpret_cast<const char*>(b), n);
    return {};
  }
  static void Append(std::vector<Item>& list, const uint8_t* b, size_t n) {
    list.emplace_back(std::string(reinterpret_cast<const char*>(b), n));
  }
};

template <>
struct PayloadKind<UUID> {
  static bool IsSet(const UUID&) { return true; }
  static size_t Size(const UUID&) { return UUID::kSize; }
  static uint8_t* Write(const UUID& v, uint8_t* p, base::Error&) {
    std::memcpy(p, v.bytes().data(), UUID::kSize);
    return p + UUID::kSize;
  }
  // Empty: unchanged; 16 bytes: replaced; otherwise "Invalid UUID".
  static base::Error Read(UUID& v, const uint8_t* b, size_t n) {
    return v.Unmarshal(std::span<const uint8_t>(b, n));
  }
};

// Time points travel as the Timestamp message; an out-of-range instant has size 0 (so its
// field counts 2 bytes) and fails when written.
template <>
struct PayloadKind<base::TimePoint> {
  static bool IsSet(const base::TimePoint&) { return true; }
  static bool InRange(const base::TimePoint& t) {
    return t.UnixSeconds() >= base::TimePoint::kZeroUnixSeconds &&
           t.UnixSeconds() <= base::TimePoint::kMaxUnixSeconds;
  }
  static size_t Size(const base::TimePoint& t) {
    if (!InRange(t)) return 0;
    return SizeOf(WireTimestamp{t.UnixSeconds(), t.Nanos()});
  }
  static uint8_t* Write(const base::TimePoint& t, uint8_t* p, base::Error& err) {
    if (!InRange(t)) {
      err = TimestampRangeError(t.UnixSeconds(), t.Nanos());
      return nullptr;
    }
    return WriteRecord(WireTimestamp{t.UnixSeconds(), t.Nanos()}, p, err);
  }
  // Decoded into a temporary; the whole value is replaced only on success, in UTC.
  static base::Error Read(base::TimePoint& t, const uint8_t* b, size_t n) {
    WireTimestamp ts;
    if (base::Error err = MergeFrom(ts, b, n)) return err;
    if (ts.Seconds < base::TimePoint::kZeroUnixSeconds ||
        ts.Seconds > base::TimePoint::kMaxUnixSeconds || ts.Nanos < 0 || ts.Nanos > 999999999) {
      return TimestampRangeError(ts.Seconds, ts.Nanos);
    }
    t = base::TimePoint::FromUnix(ts.Seconds, ts.Nanos);
    return {};
  }
};

template <Message R>
struct PayloadKind<R> {
  static bool IsSet(const R&) { return true; }
  static size_t Size(const R& v) { return SizeOf(v); }
  static uint8_t* Write(const R& v, uint8_t* p, base::Error& err) { return WriteRecord(v, p, err); }
  // Sub-records merge.
  static base::Error Read(R& v, const uint8_t* b, size_t n) { return MergeFrom(v, b, n); }
};

// ---- one field ----

template <class F, unsigned kFlags>
struct FieldCodec {
  using T = typename F::Type;
  using E = typename ElemType<T>::type;
  static constexpr bool kList = IsVector<T>::value;
  static constexpr bool kOptional = IsOptional<T>::value;
  static constexpr bool kPackedList = (kFlags & kPacked) != 0;
  static constexpr bool kVarint = IsVarint<E>;
  static constexpr int kWire = kVarint && !kPackedList ? 0 : 2;
  static constexpr uint64_t kKey = static_cast<uint64_t>(F::kNumber) << 3 | kWire;
  static constexpr size_t kKeySize = static_cast<size_t>(sovVesk(kKey));

  static_assert(!kPackedList || (kList && kVarint), "only lists of varints can be packed");

  static uint8_t* PutKey(uint8_t* p) {
    if constexpr (kKeySize == 1) {
      *p = static_cast<uint8_t>(kKey);
      return p + 1;
    } else {
      return PutVarint(p, kKey);
    }
  }

  // Size of one element with its key.
  static size_t ElemSize(const E& v) {
    if constexpr (kVarint) {
      return kKeySize + static_cast<size_t>(sovVesk(VarintBits(v)));
    } else {
      const size_t n = PayloadKind<E>::Size(v);
      return kKeySize + static_cast<size_t>(sovVesk(n)) + n;
    }
  }

  static uint8_t* WriteElem(const E& v, uint8_t* p, base::Error& err) {
    p = PutKey(p);
    if constexpr (kVarint) {
      return PutVarint(p, VarintBits(v));
    } else {
      const size_t n = PayloadKind<E>::Size(v);
      p = PutVarint(p, n);
      return PayloadKind<E>::Write(v, p, err);
    }
  }

  static size_t PackedBytes(const T& list) {
    size_t n = 0;
    for (const auto& v : list) n += static_cast<size_t>(sovVesk(VarintBits(v)));
    return n;
  }

  static size_t Size(const T& v) {
    if constexpr (kPackedList) {
      if (v.empty()) return 0;
      const size_t n = PackedBytes(v);
      return kKeySize + static_cast<size_t>(sovVesk(n)) + n;
    } else if constexpr (kList) {
      size_t n = 0;
      for (const auto& e : v) n += ElemSize(e);
      return n;
    } else if constexpr (kOptional) {
      return v.has_value() ? ElemSize(*v) : 0;
    } else if constexpr (kVarint) {
      return VarintIsSet(v) ? ElemSize(v) : 0;
    } else {
      return PayloadKind<T>::IsSet(v) ? ElemSize(v) : 0;
    }
  }

  static uint8_t* Write(const T& v, uint8_t* p, base::Error& err) {
    if constexpr (kPackedList) {
      if (v.empty()) return p;
      p = PutKey(p);
      p = PutVarint(p, PackedBytes(v));
      for (const auto& e : v) p = PutVarint(p, VarintBits(e));
      return p;
    } else if constexpr (kList) {
      for (const auto& e : v) {
        p = WriteElem(e, p, err);
        if (p == nullptr) return nullptr;
      }
      return p;
    } else if constexpr (kOptional) {
      return v.has_value() ? WriteElem(*v, p, err) : p;
    } else if constexpr (kVarint) {
      return VarintIsSet(v) ? WriteElem(v, p, err) : p;
    } else {
      return PayloadKind<T>::IsSet(v) ? WriteElem(v, p, err) : p;
    }
  }

  // Reads the value of one occurrence whose key (with wire type `wire`) has been read.
  static base::Error Read(T& v, int wire, const uint8_t* b, size_t len, size_t& p,
                          std::string_view code_name) {
    if constexpr (kPackedList) {
      if (wire == 0) {
        E e{};
        if (base::Error err = ReadVarintField(b, len, p, e)) return err;
        v.push_back(e);
        return {};
      }
      if (wire != 2) return WrongWireTypeError(wire, code_name);
      size_t end = 0;
      if (base::Error err = ReadLength(b, len, p, end)) return err;
      while (p < end) {
        E e{};
        // The run's end is the end of input for its elements.
        if (base::Error err = ReadVarintField(b, end, p, e)) return err;
        v.push_back(e);
      }
      return {};
    } else {
      if (wire != kWire) return WrongWireTypeError(wire, code_name);
      if constexpr (kVarint) {
        if constexpr (kList) {
          E e{};
          if (base::Error err = ReadVarintField(b, len, p, e)) return err;
          v.push_back(e);
          return {};
        } else {
          return ReadVarintField(b, len, p, v);
        }
      } else {
        size_t end = 0;
        if (base::Error err = ReadLength(b, len, p, end)) return err;
        const uint8_t* payload = b + p;
        const size_t n = end - p;
        p = end;
        if constexpr (kList) {
          // Lists grow by appending; a small first capacity saves the first few regrowths.
          if (v.capacity() == 0) v.reserve(4);
          if constexpr (requires { PayloadKind<E>::Append(v, payload, n); }) {
            PayloadKind<E>::Append(v, payload, n);  // texts and items cannot fail
            return {};
          } else {
            // A new element is appended first; it stays after a failure.
            v.emplace_back();
            return PayloadKind<E>::Read(v.back(), payload, n);
          }
        } else if constexpr (kOptional) {
          // An optional identifier is replaced by a fresh zero one; other optional values are
          // created (zero) when absent and then read into.
          if (std::is_same_v<E, UUID> || !v.has_value()) v.emplace();
          return PayloadKind<E>::Read(*v, payload, n);
        } else {
          return PayloadKind<T>::Read(v, payload, n);
        }
      }
    }
  }
};

template <class T, size_t I>
using FieldAt = std::tuple_element_t<I, std::remove_cvref_t<decltype(T::kFields)>>;

template <class T, size_t I>
using CodecAt = FieldCodec<FieldAt<T, I>, std::get<I>(T::kFields).flags>;

// The declaration indexes sorted by field number.
template <Message T>
constexpr auto NumberOrder() {
  constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(T::kFields)>>;
  std::array<size_t, n> order{};
  std::array<int, n> numbers{};
  [&]<size_t... I>(std::index_sequence<I...>) { ((numbers[I] = FieldAt<T, I>::kNumber), ...); }
  (std::make_index_sequence<n>{});
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return numbers[a] < numbers[b]; });
  return order;
}

template <Message T>
inline constexpr auto kNumberOrder = NumberOrder<T>();

template <Message T>
size_t SizeOf(const T& m) {
  constexpr auto& order = kNumberOrder<T>;
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return (size_t{0} + ... + CodecAt<T, order[I]>::Size(m.*(FieldAt<T, order[I]>::kMember)));
  }
  (std::make_index_sequence<order.size()>{});
}

template <Message T>
uint8_t* WriteRecord(const T& m, uint8_t* p, base::Error& err) {
  constexpr auto& order = kNumberOrder<T>;
  [&]<size_t... I>(std::index_sequence<I...>) {
    (void)(((p = CodecAt<T, order[I]>::Write(m.*(FieldAt<T, order[I]>::kMember), p, err)) !=
            nullptr) &&
           ...);
  }
  (std::make_index_sequence<order.size()>{});
  return p;
}

template <Message T>
base::Error MergeFrom(T& m, const uint8_t* b, size_t len) {
  constexpr size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(T::kFields)>>;
  size_t p = 0;
  while (p < len) {
    const size_t k = p;
    uint64_t key = 0;
    if (base::Error err = ReadVarint(b, len, p, key)) return err;
    const int wire = static_cast<int>(key & 7);
    if (wire == 4) return EndGroupError(T::kInfo.schema_name);
    const auto field = static_cast<int32_t>(static_cast<uint32_t>(key >> 3));
    if (field <= 0) return IllegalTagError(T::kInfo.schema_name, field, wire);
    base::Error err;
    const bool known = [&]<size_t... I>(std::index_sequence<I...>) {
      return ((field == FieldAt<T, I>::kNumber
                   ? (err = CodecAt<T, I>::Read(m.*(FieldAt<T, I>::kMember), wire, b, len, p,
                                                std::get<I>(T::kFields).code_name),
                      true)
                   : false) ||
              ...);
    }
    (std::make_index_sequence<n>{});
    if (err) return err;
    if (!known) {
      auto size = skipVesk(std::span<const uint8_t>(b + k, len - k));
      if (!size.ok()) return size.error();
      if (*size < 0) return ErrInvalidLengthVesk();
      if (static_cast<uint64_t>(*size) > len - k) return ErrUnexpectedEOF();
      p = k + static_cast<size_t>(*size);
    }
  }
  return {};
}

template <Message T>
base::Result<size_t> MarshalTo(const T& m, std::span<uint8_t> buf) {
  const size_t size = SizeOf(m);
  if (buf.size() < size) {
    return base::Error::New(
        base::Format("proto: %s: buffer of %d bytes is shorter than its size %d", T::kInfo.name,
                     buf.size(), size));
  }
  if (size == 0) return size_t{0};  // nothing to write (and an empty span may have no address)
  base::Error err;
  uint8_t* end = WriteRecord(m, buf.data(), err);
  if (end == nullptr) return err;
  return static_cast<size_t>(end - buf.data());
}

template <Message T>
base::Result<std::vector<uint8_t>> Marshal(const T& m) {
  std::vector<uint8_t> out(SizeOf(m));
  if (out.empty()) return out;  // no field to write, so nothing can fail
  base::Error err;
  if (WriteRecord(m, out.data(), err) == nullptr) return err;
  return out;
}

}  // namespace vesk::api::detail

// Defines the binary operations declared by VESK_API_MESSAGE(T) through the engine.
#define VESK_API_DEFINE_BINARY(T)                                           \
  size_t T::Size() const { return ::vesk::api::detail::SizeOf(*this); }     \
  base::Result<size_t> T::MarshalTo(std::span<uint8_t> buf) const {         \
    return ::vesk::api::detail::MarshalTo(*this, buf);                      \
  }                                                                         \
  base::Result<std::vector<uint8_t>> T::Marshal() const {                   \
    return ::vesk::api::detail::Marshal(*this);                             \
  }                                                                         \
  base::Error T::Unmarshal(std::span<const uint8_t> data) {                 \
    return ::vesk::api::detail::MergeFrom(*this, data.data(), data.size()); \
  }

#endif  // VESK_API_DETAIL_CODEC_H_
