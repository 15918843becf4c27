// Test helpers: fragments of one-event envelopes built by hand, independently of the sender.

#ifndef VESK_VESK_ENVELOPE_TEST_FRAGMENTS_H_
#define VESK_VESK_ENVELOPE_TEST_FRAGMENTS_H_

#include <array>
#include <string>
#include <vector>

#include "vesk/api/records.h"
#include "vesk/api/uuid.h"

namespace vesk::testing {

inline api::UUID TestId(uint8_t n) {
  std::array<uint8_t, 16> b{};
  b[0] = 0x7e;
  b[15] = n;
  return api::UUID(b);
}

// The event's checksum over the joined bytes of identifier, type and items.
inline api::Checksum JoinedChecksum(const api::UUID& id, const std::string& type,
                                    const std::vector<std::vector<std::string>>& slices) {
  std::string all(id.bytes().begin(), id.bytes().end());
  all += type;
  for (const auto& slice : slices) {
    for (const std::string& item : slice) all += item;
  }
  return api::Checksum{}.Update(all);
}

// The fragments of envelope `env` with one event `event` of `type`, one fragment per slice of
// items; the last one announces the count and the checksum.
inline std::vector<api::Envelope> OneEventFragments(
    const api::UUID& env, const api::UUID& event, const std::string& type,
    const std::vector<std::vector<std::string>>& slices) {
  std::vector<api::Envelope> out;
  uint64_t count = 0;
  for (const auto& slice : slices) count += slice.size();
  for (size_t i = 0; i < slices.size(); ++i) {
    api::Envelope f;
    f.ID = env;
    f.EventIDs = {event};
    api::Event e;
    e.ID = event;
    e.Type = type;
    e.Index = i + 1;
    for (const std::string& item : slices[i]) e.Items.emplace_back(item);
    if (i + 1 == slices.size()) {
      e.ItemCount = count;
      e.Checksum = JoinedChecksum(event, type, slices);
    }
    f.Events.push_back(std::move(e));
    out.push_back(std::move(f));
  }
  return out;
}

inline std::vector<std::string> Texts(const std::vector<api::Item>& items) {
  std::vector<std::string> out;
  for (const api::Item& item : items) out.emplace_back(item.view());
  return out;
}

}  // namespace vesk::testing

#endif  // VESK_VESK_ENVELOPE_TEST_FRAGMENTS_H_
