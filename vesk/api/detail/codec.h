// The binary codec of the message engine: Size, MarshalTo, Marshal, Unmarshal, UnmarshalShared
// and Reset expanded per record from its field table (see vesk/api/message.h). The records'
// .cpp files include it through vesk/api/detail/engine.h (VESK_API_DEFINE_MESSAGE); the fuzz
// targets and benchmarks may include it directly.
//
// Writing: Size walks the fields; MarshalTo and Marshal size the record once (keeping the sizes
// of the records it contains for the length prefixes, see SizeCache) and then write fields in
// ascending number. Only a time point out of range fails.
//
// Reading: one pass, merging into the record as it stands, with the checks and texts of the
// schema's readers; unknown fields are skipped with SkipField. The readers work on pointers into
// the input and return the position after what they read, or null after recording the failure
// in the DecodeState: no error value is made or passed around until something fails. The
// overflow and length errors are those of the record being read (its RecordInfo::errors). Lengths
// are checked before any addition so that nothing overflows; the only recursion follows record
// nesting, which the schema bounds.
//
// Reuse: Reset brings a record back to its zero value but keeps its storage. Texts and items
// keep their buffers, lists their capacity; the elements of lists of texts, items and records
// are zeroed in place (keeping their own storage the same way) and set aside, their vector
// whole, in the record's SpareStorage, and so is an optional sub-record. A decoding that starts
// such a list takes the vector back and decodes into its elements in place, in their old order
// (so each usually fits its new value), and sets aside again those it did not use. The spare
// elements of a list never outnumber the longest list Reset has seen.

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

// The engine's per-field code is expanded from folds over the field table inside lambdas; these
// must be inlined into their callers, where the compiler turns the field tests into one switch.
#define VESK_API_INLINE_LAMBDA __attribute__((always_inline))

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

// The state of one decoding.
struct DecodeState {
  base::Error err;           // the failure that ended it
  bool share_items = false;  // items refer to the input instead of copying it
  // The error values of the schema of the record being read.
  const WireErrors* errors = &kVeskErrors;
};

// Records `err` in `st` and returns null, for `return Fail(st, ...)` in the readers.
const uint8_t* Fail(DecodeState& st, base::Error err);
// The failure of a varint at `p` that ReadVarint refused.
const uint8_t* FailVarint(DecodeState& st, const uint8_t* p, const uint8_t* end);
// The failure of a length `n` read at `offset` in its record's input that goes past the end:
// the schema's length error for a negative length or an end that overflows, else unexpected
// EOF.
const uint8_t* FailLength(DecodeState& st, uint64_t n, size_t offset);

// ---- engine entry points ----
// `sizes` (NoSizeCache or SizeCache) says where the writer finds the sizes of the records a
// record contains.
template <Message T, class Sizes>
size_t SizeOf(const T& m, Sizes& sizes);
template <Message T, class Sizes>
uint8_t* WriteRecord(const T& m, uint8_t* p, base::Error& err, Sizes& sizes);
template <Message T>
const uint8_t* ReadRecord(T& m, const uint8_t* p, const uint8_t* end, DecodeState& st);
template <Message T>
void Recycle(T& m);

// Whether writing a value of type T can fail: only time points can (out of range), also inside
// records, lists and optional values. The writer tests for a failure only after those.
template <class T>
constexpr bool CanFailToWrite() {
  if constexpr (std::is_same_v<T, base::TimePoint>) {
    return true;
  } else if constexpr (IsVector<T>::value || IsOptional<T>::value) {
    return CanFailToWrite<typename ElemType<T>::type>();
  } else if constexpr (Message<T>) {
    return std::apply(
        [](const auto&... f) {
          return (CanFailToWrite<typename std::remove_cvref_t<decltype(f)>::Type>() || ...);
        },
        T::kFields);
  } else {
    return false;
  }
}

// The sizes of contained records computed each time they are needed: by Size, and for each
// length prefix that MarshalTo writes.
struct NoSizeCache {
  template <Message R>
  size_t Measure(const R& r) {
    return SizeOf(r, *this);
  }
  template <Message R>
  size_t Take(const R& r) {
    return SizeOf(r, *this);
  }
};

template <Message T>
size_t SizeOf(const T& m) {
  NoSizeCache sizes;
  return SizeOf(m, sizes);
}

// The sizes of contained records as one MarshalTo computes them for its size check (Measure),
// kept in the order of the walk and taken back in the same order by the writer for their
// length prefixes (Take): each record is sized once per call. Nothing is kept between calls.
class SizeCache {
 public:
  SizeCache() = default;
  SizeCache(const SizeCache&) = delete;
  SizeCache& operator=(const SizeCache&) = delete;

  template <Message R>
  size_t Measure(const R& r) {
    const size_t slot = count_++;
    if (slot >= kInline) {
      if (more_.empty()) more_.reserve(256);
      more_.emplace_back();
    }
    const size_t n = SizeOf(r, *this);
    (slot < kInline ? inline_[slot] : more_[slot - kInline]) = n;
    return n;
  }
  template <Message R>
  size_t Take(const R&) {
    const size_t slot = next_++;
    return slot < kInline ? inline_[slot] : more_[slot - kInline];
  }

 private:
  static constexpr size_t kInline = 128;
  size_t inline_[kInline];
  std::vector<size_t> more_;
  size_t count_ = 0;
  size_t next_ = 0;
};

// Reads the length of a length-delimited value at `p`; returns the payload's start and sets
// `payload_end`, or fails. `begin` is the start of the record's input (length errors depend on
// the position in it).
[[gnu::always_inline]] inline const uint8_t* ReadLength(const uint8_t* p, const uint8_t* end,
                                                        const uint8_t* begin,
                                                        const uint8_t*& payload_end,
                                                        DecodeState& st) {
  uint64_t n = 0;
  const uint8_t* q = ReadVarint(p, end, n);
  if (q == nullptr) return FailVarint(st, p, end);
  if (n > static_cast<uint64_t>(end - q)) return FailLength(st, n, static_cast<size_t>(q - begin));
  payload_end = q + n;
  return q;
}

// ---- value kinds ----

template <class T>
concept Enumeration = std::is_enum_v<T>;

// Varint kinds: the bits written and how the bits read are stored. Fields of 32 bits take the
// low 32 bits of the value, which is what reading each byte in 32-bit arithmetic gives.
template <class T>
struct VarintKind;

template <>
struct VarintKind<uint64_t> {
  static uint64_t Bits(uint64_t v) { return v; }
  static void Store(uint64_t& v, uint64_t bits) { v = bits; }
};
template <>
struct VarintKind<int64_t> {
  static uint64_t Bits(int64_t v) { return static_cast<uint64_t>(v); }
  static void Store(int64_t& v, uint64_t bits) { v = static_cast<int64_t>(bits); }
};
template <>
struct VarintKind<uint32_t> {
  static uint64_t Bits(uint32_t v) { return v; }
  static void Store(uint32_t& v, uint64_t bits) { v = static_cast<uint32_t>(bits); }
};
template <>
struct VarintKind<int32_t> {
  static uint64_t Bits(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
  static void Store(int32_t& v, uint64_t bits) {
    v = static_cast<int32_t>(static_cast<uint32_t>(bits));
  }
};
template <>
struct VarintKind<Checksum> {
  static uint64_t Bits(Checksum v) { return v.value; }
  static void Store(Checksum& v, uint64_t bits) { v.value = static_cast<uint32_t>(bits); }
};
template <Enumeration E>
struct VarintKind<E> {
  static uint64_t Bits(E v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
  }
  static void Store(E& v, uint64_t bits) {
    v = static_cast<E>(static_cast<int32_t>(static_cast<uint32_t>(bits)));
  }
};
template <>
struct VarintKind<bool> {
  static uint64_t Bits(bool v) { return v ? 1 : 0; }
  static void Store(bool& v, uint64_t bits) { v = bits != 0; }
};

template <class T>
concept IsVarint = requires(T& v, uint64_t bits) {
  VarintKind<T>::Store(v, bits);
};

// Reads a varint field. A number that fails keeps the bits read before the failure (it was
// zeroed and OR-ed byte by byte, as the schema's readers do); a flag is left unchanged.
template <class T>
[[gnu::always_inline]] inline const uint8_t* ReadVarintField(T& v, const uint8_t* p,
                                                             const uint8_t* end, DecodeState& st) {
  uint64_t bits = 0;
  const uint8_t* q = ReadVarint(p, end, bits);
  if (q == nullptr) {
    if constexpr (!std::is_same_v<T, bool>) VarintKind<T>::Store(v, bits);
    return FailVarint(st, p, end);
  }
  VarintKind<T>::Store(v, bits);
  return q;
}

template <class T>
uint64_t VarintBits(const T& v) {
  return VarintKind<T>::Bits(v);
}

// Copies the n bytes of a text or item into the output. Values up to 128 bytes, the usual
// ones, are copied inline in overlapping moves rather than through a call.
[[gnu::always_inline]] inline uint8_t* PutBytes(uint8_t* p, const char* s, size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      std::memcpy(p, s, 8);
      std::memcpy(p + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(p, s, 4);
      std::memcpy(p + n - 4, s + n - 4, 4);
    } else if (n != 0) {
      p[0] = static_cast<uint8_t>(s[0]);
      p[n / 2] = static_cast<uint8_t>(s[n / 2]);
      p[n - 1] = static_cast<uint8_t>(s[n - 1]);
    }
  } else if (n <= 128) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(p + i, s + i, 16);
    std::memcpy(p + n - 16, s + n - 16, 16);
  } else {
    std::memcpy(p, s, n);
  }
  return p + n;
}

// Length-delimited kinds: payload size, writing, reading (merge rules per kind) and zeroing
// with the storage kept.
template <class T>
struct PayloadKind;

template <>
struct PayloadKind<std::string> {
  static bool IsSet(const std::string& v) { return !v.empty(); }
  static size_t Size(const std::string& v) { return v.size(); }
  [[gnu::always_inline]] static uint8_t* Write(const std::string& v, uint8_t* p, base::Error&) {
    return PutBytes(p, v.data(), v.size());
  }
  [[gnu::always_inline]] static const uint8_t* Read(std::string& v, const uint8_t* b,
                                                    const uint8_t* e, DecodeState&) {
    // clear and append: the plainest copy into the buffer the text already has.
    v.clear();
    v.append(reinterpret_cast<const char*>(b), static_cast<size_t>(e - b));
    return e;
  }
  static void Recycle(std::string& v) { v.clear(); }
};

template <>
struct PayloadKind<Item> {
  static bool IsSet(const Item& v) { return !v.empty(); }
  static size_t Size(const Item& v) { return v.size(); }
  [[gnu::always_inline]] static uint8_t* Write(const Item& v, uint8_t* p, base::Error&) {
    const std::string_view bytes = v.view();
    return PutBytes(p, bytes.data(), bytes.size());
  }
  [[gnu::always_inline]] static const uint8_t* Read(Item& v, const uint8_t* b, const uint8_t* e,
                                                    DecodeState& st) {
    const std::string_view bytes(reinterpret_cast<const char*>(b), static_cast<size_t>(e - b));
    if (st.share_items) {
      v.Share(bytes);
    } else {
      v.Assign(bytes);
    }
    return e;
  }
  static void Recycle(Item& v) { v.Clear(); }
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
  [[gnu::always_inline]] static const uint8_t* Read(UUID& v, const uint8_t* b, const uint8_t* e,
                                                    DecodeState& st) {
    if (e - b == UUID::kSize) {
      std::memcpy(v.bytes().data(), b, UUID::kSize);
    } else if (e != b) {
      return Fail(st, v.Unmarshal(std::span<const uint8_t>(b, e)));
    }
    return e;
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
    NoSizeCache sizes;
    return WriteRecord(WireTimestamp{t.UnixSeconds(), t.Nanos()}, p, err, sizes);
  }
  // Decoded into a temporary; the whole value is replaced only on success, in UTC.
  static const uint8_t* Read(base::TimePoint& t, const uint8_t* b, const uint8_t* e,
                             DecodeState& st) {
    WireTimestamp ts;
    if (ReadRecord(ts, b, e, st) == nullptr) return nullptr;
    if (ts.Seconds < base::TimePoint::kZeroUnixSeconds ||
        ts.Seconds > base::TimePoint::kMaxUnixSeconds || ts.Nanos < 0 || ts.Nanos > 999999999) {
      return Fail(st, TimestampRangeError(ts.Seconds, ts.Nanos));
    }
    t = base::TimePoint::FromUnix(ts.Seconds, ts.Nanos);
    return e;
  }
};

// Records are sized and written by the engine itself (FieldCodec).
template <Message R>
struct PayloadKind<R> {
  static bool IsSet(const R&) { return true; }
  // Sub-records merge.
  static const uint8_t* Read(R& v, const uint8_t* b, const uint8_t* e, DecodeState& st) {
    return ReadRecord(v, b, e, st);
  }
  static void Recycle(R& v) { detail::Recycle(v); }
};

// Whether zeroing a T keeps storage worth keeping: texts, items and records.
template <class T>
concept Recyclable = requires(T& v) {
  PayloadKind<T>::Recycle(v);
};

// ---- spare storage ----

// The spare elements of one list: zeroed elements with their storage, in their old order, and
// the length of the longest list Reset has seen, which bounds them.
template <class E>
struct SpareList {
  std::vector<E> elements;
  size_t most = 0;
};

// What Reset keeps of a field for the next decoding: the spare elements of a list of
// recyclable values, or the one spare record of an optional sub-record.
template <class T>
struct SpareFor {
  using type = std::tuple<>;
};
template <Recyclable E>
struct SpareFor<std::vector<E>> {
  using type = SpareList<E>;
};
template <Recyclable E>
struct SpareFor<List<E>> {
  using type = SpareList<E>;
};
template <Message R>
struct SpareFor<std::optional<R>> {
  using type = std::vector<R>;
};

template <Message T>
struct Spares final : SpareStorage::Holder {
  template <class F>
  struct SlotOf;
  template <class... F>
  struct SlotOf<std::tuple<F...>> {
    using type = std::tuple<typename SpareFor<typename F::Type>::type...>;
  };
  typename SlotOf<std::remove_cvref_t<decltype(T::kFields)>>::type slots;
};

// The spare storage of a record, null when it has none (yet).
template <Message T>
Spares<T>* SparesOf(T& m) {
  if constexpr (requires { m.spare_; }) {
    return m.spare_.template Find<Spares<T>>();
  } else {
    return nullptr;
  }
}

// How a decoding appends to a list. When the list is empty at the first append and has spare
// elements, the list takes them over whole (the two vectors swap) and the decoding counts the
// elements it has used (`taken`); at its end, FinishList puts the unused ones back. Elements
// are thus used in place, not moved one by one. Otherwise (a list that already held elements
// before this decoding) each new element is a spare one moved over, or a new zero one.
inline constexpr size_t kNoneTaken = ~size_t{0};

template <class E>
[[gnu::always_inline]] inline E& AppendElement(std::vector<E>& list, SpareList<E>* spare,
                                               size_t& taken) {
  if (taken != kNoneTaken) {
    if (taken < list.size()) return list[taken++];
    ++taken;
    return list.emplace_back();
  }
  if (spare != nullptr && !spare->elements.empty()) {
    if (list.empty()) {
      list.swap(spare->elements);
      taken = 1;
      return list.front();
    }
    list.push_back(std::move(spare->elements.back()));
    spare->elements.pop_back();
    return list.back();
  }
  // Lists grow by appending; a small first capacity saves the first few regrowths.
  if (list.capacity() == 0) list.reserve(4);
  return list.emplace_back();
}

// Ends a decoding's use of the spare elements taken over by `list`.
template <class E>
void FinishList(std::vector<E>& list, SpareList<E>& spare, size_t taken) {
  if (taken == kNoneTaken || taken >= list.size()) return;
  // spare.elements is the empty vector the list had before.
  spare.elements.insert(spare.elements.end(),
                        std::make_move_iterator(list.begin() + static_cast<ptrdiff_t>(taken)),
                        std::make_move_iterator(list.end()));
  list.erase(list.begin() + static_cast<ptrdiff_t>(taken), list.end());
}

// ---- one field ----

template <class F, unsigned kFlags>
struct FieldCodec {
  using T = typename F::Type;
  using E = typename ElemType<T>::type;
  using Spare = typename SpareFor<T>::type;
  static constexpr bool kList = IsVector<T>::value;
  static constexpr bool kOptional = IsOptional<T>::value;
  static constexpr bool kPackedList = (kFlags & kPacked) != 0;
  static constexpr bool kVarint = IsVarint<E>;
  static constexpr int kWire = kVarint && !kPackedList ? 0 : 2;
  static constexpr uint64_t kKey = static_cast<uint64_t>(F::kNumber) << 3 | kWire;
  // A packed list also accepts its elements one by one.
  static constexpr uint64_t kAltKey = kPackedList ? static_cast<uint64_t>(F::kNumber) << 3 : kKey;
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

  // Size of one element's value, and of the element with its key.
  template <class Sizes>
  static size_t ValueSize(const E& v, Sizes& sizes) {
    if constexpr (Message<E>) {
      return sizes.Measure(v);
    } else {
      return PayloadKind<E>::Size(v);
    }
  }
  template <class Sizes>
  static size_t ElemSize(const E& v, Sizes& sizes) {
    if constexpr (kVarint) {
      return kKeySize + static_cast<size_t>(sovVesk(VarintBits(v)));
    } else {
      const size_t n = ValueSize(v, sizes);
      return kKeySize + static_cast<size_t>(sovVesk(n)) + n;
    }
  }

  template <class Sizes>
  static uint8_t* WriteElem(const E& v, uint8_t* p, base::Error& err, Sizes& sizes) {
    p = PutKey(p);
    if constexpr (kVarint) {
      return PutVarint(p, VarintBits(v));
    } else if constexpr (Message<E>) {
      p = PutVarint(p, sizes.Take(v));
      return WriteRecord(v, p, err, sizes);
    } else {
      p = PutVarint(p, PayloadKind<E>::Size(v));
      return PayloadKind<E>::Write(v, p, err);
    }
  }

  static size_t PackedBytes(const T& list) {
    size_t n = 0;
    for (const auto& v : list) n += static_cast<size_t>(sovVesk(VarintBits(v)));
    return n;
  }

  static bool IsSet(const T& v) {
    if constexpr (kVarint) {
      return VarintBits(v) != 0;
    } else {
      return PayloadKind<T>::IsSet(v);
    }
  }

  template <class Sizes>
  static size_t Size(const T& v, Sizes& sizes) {
    if constexpr (kPackedList) {
      if (v.empty()) return 0;
      const size_t n = PackedBytes(v);
      return kKeySize + static_cast<size_t>(sovVesk(n)) + n;
    } else if constexpr (kList) {
      size_t n = 0;
      for (const auto& e : v) n += ElemSize(e, sizes);
      return n;
    } else if constexpr (kOptional) {
      return v.has_value() ? ElemSize(*v, sizes) : 0;
    } else {
      return IsSet(v) ? ElemSize(v, sizes) : 0;
    }
  }

  template <class Sizes>
  static uint8_t* Write(const T& v, uint8_t* p, base::Error& err, Sizes& sizes) {
    if constexpr (kPackedList) {
      if (v.empty()) return p;
      p = PutKey(p);
      p = PutVarint(p, PackedBytes(v));
      for (const auto& e : v) p = PutVarint(p, VarintBits(e));
      return p;
    } else if constexpr (kList) {
      for (const auto& e : v) {
        p = WriteElem(e, p, err, sizes);
        if (CanFailToWrite<E>() && p == nullptr) return nullptr;
      }
      return p;
    } else if constexpr (kOptional) {
      return v.has_value() ? WriteElem(*v, p, err, sizes) : p;
    } else {
      return IsSet(v) ? WriteElem(v, p, err, sizes) : p;
    }
  }

  // Reads the value of one occurrence whose key, kKey or kAltKey, ends at `p`.
  [[gnu::always_inline]] static const uint8_t* Read(T& v, uint64_t key, const uint8_t* p,
                                                    const uint8_t* end, const uint8_t* begin,
                                                    DecodeState& st, Spare* spare, size_t& taken) {
    if constexpr (kPackedList) {
      // Elements read before a failure stay; the one that failed is not appended.
      E e{};
      if (key != kKey) {
        p = ReadVarintField(e, p, end, st);
        if (p != nullptr) v.push_back(e);
        return p;
      }
      const uint8_t* run_end = nullptr;
      p = ReadLength(p, end, begin, run_end, st);
      if (p == nullptr) return nullptr;
      while (p < run_end) {
        // The run's end is the end of input for its elements.
        p = ReadVarintField(e, p, run_end, st);
        if (p == nullptr) return nullptr;
        v.push_back(e);
      }
      return p;
    } else if constexpr (kVarint) {
      static_assert(!kList, "lists of varints are packed");
      return ReadVarintField(v, p, end, st);
    } else {
      const uint8_t* payload_end = nullptr;
      const uint8_t* payload = ReadLength(p, end, begin, payload_end, st);
      if (payload == nullptr) return nullptr;
      if (ReadValue(v, payload, payload_end, st, spare, taken) == nullptr) return nullptr;
      return payload_end;
    }
  }

  // The payload of one occurrence, by kind: lists append a new element (zero, or a spare one)
  // and read into it, and it stays after a failure; optional identifiers are replaced by a
  // fresh zero one; other optional values are created (zero) when absent, then read into.
  [[gnu::always_inline]] static const uint8_t* ReadValue(T& v, const uint8_t* b, const uint8_t* e,
                                                         DecodeState& st, Spare* spare,
                                                         size_t& taken) {
    if constexpr (kList) {
      if constexpr (Recyclable<E>) {
        return PayloadKind<E>::Read(AppendElement(v, spare, taken), b, e, st);
      } else {
        return PayloadKind<E>::Read(AppendElement<E>(v, nullptr, taken), b, e, st);
      }
    } else if constexpr (kOptional) {
      if constexpr (Message<E>) {
        if (!v.has_value()) {
          if (spare != nullptr && !spare->empty()) {
            v.emplace(std::move(spare->back()));
            spare->pop_back();
          } else {
            v.emplace();
          }
        }
      } else if (std::is_same_v<E, UUID> || !v.has_value()) {
        v.emplace();
      }
      return PayloadKind<E>::Read(*v, b, e, st);
    } else {
      return PayloadKind<T>::Read(v, b, e, st);
    }
  }

  // Back to the zero value `zero`, keeping storage (see the file comment).
  template <class Holder>
  static void Recycle(T& v, const T& zero, Holder&& holder) {
    if constexpr (kList && Recyclable<E>) {
      if (v.empty()) return MakeAbsent(v);
      SpareList<E>& spare = holder();
      for (E& e : v) PayloadKind<E>::Recycle(e);
      // Spare elements from before join the list's, up to the longest list seen; then the
      // list's vector, with them all, becomes the spare one.
      spare.most = std::max(spare.most, v.size());
      const size_t room = spare.most - v.size();
      if (spare.elements.size() > room) {
        spare.elements.erase(spare.elements.begin() + static_cast<ptrdiff_t>(room),
                             spare.elements.end());
      }
      v.insert(v.end(), std::make_move_iterator(spare.elements.begin()),
               std::make_move_iterator(spare.elements.end()));
      v.swap(spare.elements);
      MakeAbsent(v);
    } else if constexpr (kList) {
      MakeAbsent(v);
    } else if constexpr (kOptional && Message<E>) {
      if (!v.has_value()) return;
      auto& spare = holder();
      if (spare.empty()) {
        PayloadKind<E>::Recycle(*v);
        spare.push_back(std::move(*v));
      }
      v.reset();
    } else if constexpr (Recyclable<T>) {
      PayloadKind<T>::Recycle(v);
    } else {
      v = zero;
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

template <Message T, class Sizes>
size_t SizeOf(const T& m, Sizes& sizes) {
  constexpr auto& order = kNumberOrder<T>;
  return [&]<size_t... I>(std::index_sequence<I...>) VESK_API_INLINE_LAMBDA {
    return (size_t{0} + ... +
            CodecAt<T, order[I]>::Size(m.*(FieldAt<T, order[I]>::kMember), sizes));
  }
  (std::make_index_sequence<order.size()>{});
}

template <Message T, class Sizes>
uint8_t* WriteRecord(const T& m, uint8_t* p, base::Error& err, Sizes& sizes) {
  constexpr auto& order = kNumberOrder<T>;
  [&]<size_t... I>(std::index_sequence<I...>) VESK_API_INLINE_LAMBDA {
    (void)(((p = CodecAt<T, order[I]>::Write(m.*(FieldAt<T, order[I]>::kMember), p, err, sizes),
             !CanFailToWrite<typename FieldAt<T, order[I]>::Type>() || p != nullptr)) &&
           ...);
  }
  (std::make_index_sequence<order.size()>{});
  return p;
}

template <Message T>
constexpr size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(T::kFields)>>;

// What one decoding of a record keeps while it runs: the record's spare storage (null when it
// has none) and, per list field, how many spare elements it has taken (see AppendElement).
template <Message T>
struct Frame {
  Spares<T>* spares;
  std::array<size_t, kFieldCount<T>> taken;

  explicit Frame(T& m) : spares(SparesOf(m)) { taken.fill(kNoneTaken); }

  // The spare slot of the field at declaration index I, or null.
  template <size_t I>
  typename CodecAt<T, I>::Spare* Slot() {
    if constexpr (std::is_same_v<typename CodecAt<T, I>::Spare, std::tuple<>>) {
      return nullptr;
    } else {
      return spares != nullptr ? &std::get<I>(spares->slots) : nullptr;
    }
  }

  // Puts back the spare elements the decoding did not use.
  void Finish(T& m) {
    if (spares == nullptr) return;
    [&]<size_t... I>(std::index_sequence<I...>) VESK_API_INLINE_LAMBDA {
      (FinishField<I>(m.*(FieldAt<T, I>::kMember)), ...);
    }
    (std::make_index_sequence<kFieldCount<T>>{});
  }

 private:
  template <size_t I, class V>
  void FinishField(V& v) {
    if constexpr (requires { FinishList(v, std::get<I>(spares->slots), taken[I]); }) {
      FinishList(v, std::get<I>(spares->slots), taken[I]);
    }
  }
};

// Reads the field whose key was read just before `p` if it is one a field of T takes in its
// usual form (then `p` moves past the value, or becomes null on failure); returns false for any
// other key.
template <Message T>
[[gnu::always_inline]] inline bool ReadKnownField(T& m, Frame<T>& frame, uint64_t key,
                                                  const uint8_t*& p, const uint8_t* end,
                                                  const uint8_t* begin, DecodeState& st) {
  constexpr auto& order = kNumberOrder<T>;
  return [&]<size_t... I>(std::index_sequence<I...>) VESK_API_INLINE_LAMBDA {
    return ((key == CodecAt<T, order[I]>::kKey || key == CodecAt<T, order[I]>::kAltKey
                 ? (p = CodecAt<T, order[I]>::Read(m.*(FieldAt<T, order[I]>::kMember), key, p, end,
                                                   begin, st, frame.template Slot<order[I]>(),
                                                   frame.taken[order[I]]),
                    true)
                 : false) ||
            ...);
  }
  (std::make_index_sequence<order.size()>{});
}

// The code name of field number `field` of T, or empty.
template <Message T>
std::string_view FieldName(int32_t field) {
  std::string_view name;
  std::apply(
      [&](const auto&... f) {
        (void)((std::remove_cvref_t<decltype(f)>::kNumber == field ? (name = f.code_name, true)
                                                                   : false) ||
               ...);
      },
      T::kFields);
  return name;
}

// Every key that ReadKnownField does not take: a key in a longer form than usual (a non-minimal
// varint, or bits above the 32-bit field number) is taken again in its usual form; then the
// failures of keys, of known fields with another wire type, and unknown fields, skipped.
template <Message T>
[[gnu::noinline]] const uint8_t* ReadOtherField(T& m, Frame<T>& frame, uint64_t key,
                                                const uint8_t* k, const uint8_t* p,
                                                const uint8_t* end, const uint8_t* begin,
                                                DecodeState& st) {
  const int wire = static_cast<int>(key & 7);
  if (wire == 4) return Fail(st, EndGroupError(T::kInfo.schema_name));
  const auto field = static_cast<int32_t>(static_cast<uint32_t>(key >> 3));
  if (field <= 0) return Fail(st, IllegalTagError(T::kInfo.schema_name, field, wire));
  const uint64_t usual = static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wire);
  if (usual != key && ReadKnownField(m, frame, usual, p, end, begin, st)) return p;
  if (std::string_view name = FieldName<T>(field); !name.empty()) {
    return Fail(st, WrongWireTypeError(wire, name));
  }
  auto size = SkipField(std::span<const uint8_t>(k, end), *T::kInfo.errors);
  if (!size.ok()) return Fail(st, size.error());
  if (*size < 0 || *size > std::numeric_limits<int64_t>::max() - (k - begin)) {
    return Fail(st, T::kInfo.errors->invalid_length());
  }
  if (*size > end - k) return Fail(st, ErrUnexpectedEOF());
  return k + *size;
}

template <Message T>
const uint8_t* ReadRecord(T& m, const uint8_t* p, const uint8_t* end, DecodeState& st) {
  const uint8_t* const begin = p;
  Frame<T> frame(m);
  const WireErrors* const outer = st.errors;
  st.errors = T::kInfo.errors;
  while (p < end) {
    const uint8_t* const k = p;
    uint64_t key = 0;
    p = ReadVarint(p, end, key);
    if (p == nullptr) {
      p = FailVarint(st, k, end);
      break;
    }
    if (!ReadKnownField(m, frame, key, p, end, begin, st)) {
      p = ReadOtherField(m, frame, key, k, p, end, begin, st);
    }
    if (p == nullptr) break;
  }
  st.errors = outer;
  frame.Finish(m);
  return p;
}

template <Message T>
base::Error Unmarshal(T& m, std::span<const uint8_t> data, bool share_items) {
  if (data.empty()) return {};
  DecodeState st;
  st.share_items = share_items;
  if (ReadRecord(m, data.data(), data.data() + data.size(), st) == nullptr) return st.err;
  return {};
}

template <Message T>
const T& ZeroRecord() {
  static const T zero{};
  return zero;
}

template <Message T>
void Recycle(T& m) {
  const T& zero = ZeroRecord<T>();
  Spares<T>* spares = SparesOf(m);
  [&]<size_t... I>(std::index_sequence<I...>) VESK_API_INLINE_LAMBDA {
    (CodecAt<T, I>::Recycle(
         m.*(FieldAt<T, I>::kMember), zero.*(FieldAt<T, I>::kMember),
         [&]() -> auto& {
           if (spares == nullptr) {
             spares = &m.spare_.template Get<Spares<T>>();
           }
           return std::get<I>(spares->slots);
         }),
     ...);
  }
  (std::make_index_sequence<kFieldCount<T>>{});
}

template <Message T>
base::Result<size_t> MarshalTo(const T& m, std::span<uint8_t> buf) {
  SizeCache sizes;
  const size_t size = SizeOf(m, sizes);
  if (buf.size() < size) {
    return base::Error::New(
        base::Format("proto: %s: buffer of %d bytes is shorter than its size %d", T::kInfo.name,
                     buf.size(), size));
  }
  if (size == 0) return size_t{0};  // nothing to write (and an empty span may have no address)
  base::Error err;
  uint8_t* end = WriteRecord(m, buf.data(), err, sizes);
  if (end == nullptr) return err;
  return static_cast<size_t>(end - buf.data());
}

template <Message T>
base::Result<std::vector<uint8_t>> Marshal(const T& m) {
  SizeCache sizes;
  std::vector<uint8_t> out(SizeOf(m, sizes));
  if (out.empty()) return out;  // no field to write, so nothing can fail
  base::Error err;
  if (WriteRecord(m, out.data(), err, sizes) == nullptr) return err;
  return out;
}

}  // namespace vesk::api::detail

// Defines the binary operations and Reset declared by VESK_API_MESSAGE(T) through the engine.
#define VESK_API_DEFINE_BINARY(T)                                       \
  size_t T::Size() const { return ::vesk::api::detail::SizeOf(*this); } \
  base::Result<size_t> T::MarshalTo(std::span<uint8_t> buf) const {     \
    return ::vesk::api::detail::MarshalTo(*this, buf);                  \
  }                                                                     \
  base::Result<std::vector<uint8_t>> T::Marshal() const {               \
    return ::vesk::api::detail::Marshal(*this);                         \
  }                                                                     \
  base::Error T::Unmarshal(std::span<const uint8_t> data) {             \
    return ::vesk::api::detail::Unmarshal(*this, data, false);          \
  }                                                                     \
  base::Error T::UnmarshalShared(std::span<const uint8_t> data) {       \
    return ::vesk::api::detail::Unmarshal(*this, data, true);           \
  }                                                                     \
  void T::Reset() { ::vesk::api::detail::Recycle(*this); }

#endif  // VESK_API_DETAIL_CODEC_H_
