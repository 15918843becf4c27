// Random records for tests, fuzz targets and benchmarks: fills every field of a record from its
// field table, walking sub-records. Values cover the corners the codec must carry: empty and
// non-UTF-8 texts, enumeration numbers without a name (negative ones included), the zero
// instant and the ends of the valid time range, present-but-zero optional values, empty list
// elements, and empty lists both absent and present.

#ifndef VESK_API_DETAIL_RANDOM_FILL_H_
#define VESK_API_DETAIL_RANDOM_FILL_H_

#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "vesk/api/message.h"

namespace vesk::api::detail {

class RandomFiller {
 public:
  // With `utf8_texts`, text fields hold valid UTF-8 only (libprotobuf refuses other proto3
  // strings, while our codec carries any bytes).
  explicit RandomFiller(uint32_t seed, bool utf8_texts = false)
      : rng_(seed), utf8_texts_(utf8_texts) {}

  template <Message T>
  T Make() {
    T m{};
    Fill(m);
    return m;
  }

  template <Message T>
  void Fill(T& m) {
    std::apply(
        [&](const auto&... f) { (FillValue(m.*(std::remove_cvref_t<decltype(f)>::kMember)), ...); },
        T::kFields);
  }

  uint32_t Next(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

 private:
  std::string Bytes(bool utf8 = false) {
    static constexpr std::string_view kSamples[] = {
        "", "a", "hello world", "caf\xc3\xa9", "<&>\"\\\n", "\xff\xfe"};
    if (utf8) return std::string(kSamples[Next(std::size(kSamples) - 1)]);
    if (Next(3) == 0) {
      std::string s(Next(40), '\0');
      for (auto& c : s) c = static_cast<char>(Next(256));
      return s;
    }
    return std::string(kSamples[Next(std::size(kSamples))]);
  }

  template <class T>
  void FillValue(T& v) {
    if constexpr (Message<T>) {
      if (depth_ < 3) {
        ++depth_;
        Fill(v);
        --depth_;
      }
    } else if constexpr (std::is_same_v<T, std::string>) {
      v = Bytes(utf8_texts_);
    } else if constexpr (std::is_same_v<T, Item>) {
      v = Item(Bytes());
    } else if constexpr (std::is_same_v<T, UUID>) {
      if (Next(4) != 0) {
        for (auto& b : v.bytes()) b = static_cast<uint8_t>(Next(256));
      }
    } else if constexpr (std::is_same_v<T, bool>) {
      v = Next(2) == 1;
    } else if constexpr (std::is_same_v<T, Checksum>) {
      v.value = Next(3) == 0 ? 0 : static_cast<uint32_t>(rng_());
    } else if constexpr (std::is_enum_v<T>) {
      static constexpr int32_t kOdd[] = {-1, 17, 2147483647, -2147483647 - 1};
      const uint32_t pick = Next(10);
      v = static_cast<T>(pick < 7 ? static_cast<int32_t>(pick % 4) : kOdd[pick - 7]);
    } else if constexpr (std::is_integral_v<T>) {
      const uint32_t pick = Next(4);
      v = pick == 0 ? T{0} : pick == 1 ? static_cast<T>(Next(200)) : static_cast<T>(Wide());
    } else if constexpr (std::is_same_v<T, base::TimePoint>) {
      v = Time();
    } else if constexpr (IsOptional<T>::value) {
      if (Next(3) == 0) {
        v.reset();
      } else {
        v.emplace();
        if (Next(4) != 0) FillValue(*v);
      }
    } else if constexpr (IsVector<T>::value) {
      v.clear();
      if (depth_ < 3) {
        v.resize(Next(4));
        for (auto& e : v) FillValue(e);
      }
      if constexpr (IsList<T>::value) {
        if (Next(2) == 0) v.MarkPresent();  // empty lists both absent and present
      }
    } else {
      static_assert(sizeof(T) == 0, "no random value for this field type");
    }
  }

  uint64_t Wide() {
    return (uint64_t{static_cast<uint32_t>(rng_())} << 32) | static_cast<uint32_t>(rng_());
  }

  base::TimePoint Time() {
    switch (Next(6)) {
      case 0:
        return base::TimePoint();
      case 1:
        return base::TimePoint::FromUnix(base::TimePoint::kMaxUnixSeconds, 999999999);
      case 2:
        return base::TimePoint::FromUnix(0, 0);
      case 3:
        return base::TimePoint::FromUnix(-1, 500000000);
      default: {
        const uint64_t span = static_cast<uint64_t>(base::TimePoint::kMaxUnixSeconds -
                                                    base::TimePoint::kZeroUnixSeconds);
        const auto s = static_cast<int64_t>(Wide() % span) + base::TimePoint::kZeroUnixSeconds;
        return base::TimePoint::FromUnix(s, Next(2) ? 0 : Next(1000000000));
      }
    }
  }

  std::mt19937 rng_;
  bool utf8_texts_ = false;
  int depth_ = 0;
};

// Sets every enumeration that has a text form but no name for its value to its zero value, so
// that a random record can be written as JSON.
template <class V>
void NameTextEnums(V& v) {
  if constexpr (Message<V>) {
    std::apply(
        [&](const auto&... f) {
          (NameTextEnums(v.*(std::remove_cvref_t<decltype(f)>::kMember)), ...);
        },
        V::kFields);
  } else if constexpr (IsOptional<V>::value) {
    if (v) NameTextEnums(*v);
  } else if constexpr (IsVector<V>::value) {
    for (auto& e : v) NameTextEnums(e);
  } else if constexpr (TextEnum<V>) {
    if (!EnumName(v)) v = V{};
  }
}

}  // namespace vesk::api::detail

#endif  // VESK_API_DETAIL_RANDOM_FILL_H_
