// EnvelopeValidator and EventValidator: the order, type, count and checksum rules of the
// fragments of one envelope.
//
// An envelope travels in fragments. Every fragment repeats the envelope identifier and may carry
// the list of the envelope's event identifiers; for some or all events it carries one Event with
// the next slice of that event's items. The fragments of one event have consecutive indexes
// from 1; the first one carries the event's identifier and type; the item count and the
// checksum (CRC-32C over the identifier's 16 bytes, the type's bytes and every item's bytes, in
// order, nothing in between: see SeedEventChecksum) come at the latest with the last items.
// A count or checksum of 0 means "not announced", so an event whose true checksum is 0 can never
// be validated, and an event without items completes by its checksum alone.
//
// The validator is a passive value: no lock, no thread. Its owner (the envelope receiver)
// serialises every call, feeds it only fragments that IsNext() accepts, and stops feeding it
// after a failed Add(). Items that overshoot an announced count are not reported: the event
// never completes and the owner reports the envelope incomplete when its stream ends.

#ifndef VESK_VESK_TOOLS_ENVELOPE_VALIDATOR_H_
#define VESK_VESK_TOOLS_ENVELOPE_VALIDATOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vesk/api/item.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"

namespace vesk::tools {

// "Wrong envelope": a fragment of another envelope reached the validator.
const base::Error& ErrWrongEnvelope();

// The checksum of an event before any item: CRC-32C from 0 over the identifier's 16 bytes, then
// over the type's bytes. Continuing it over every item gives the event's checksum.
api::Checksum SeedEventChecksum(const api::UUID& id, std::string_view type);

// The state of one event. A value: Update() returns an updated copy.
struct EventValidator {
  api::UUID EventID;
  std::string Type;
  uint64_t ItemCount = 0;     // announced total; 0 = not announced yet
  api::Checksum Checksum;     // announced checksum; 0 = not announced yet
  uint64_t CurrentIndex = 0;  // index of the last accepted fragment of this event
  uint64_t CurrentItemCount = 0;
  api::Checksum CurrentChecksum;  // running checksum over what was accepted
  bool Complete = false;
  bool Valid = false;
  base::Error Error;  // set only when the event completed with a wrong checksum

  // Checks `event` (one event of one fragment) against this state. On success the updated
  // state comes back; a checksum mismatch on completion travels in its Error field. A failed
  // check returns the error and leaves this state as it was.
  [[nodiscard]] base::Result<EventValidator> Update(const api::Event& event) const;
};

// The state of one envelope.
class EnvelopeValidator {
 public:
  EnvelopeValidator() = default;

  // True when every event of `fragment` carries the index that follows its event's last
  // accepted one (1 for an event not seen yet); true for a fragment without events. Changes
  // nothing.
  bool IsNext(const api::Envelope& fragment) const;

  // Validates and records `fragment`. Returns ErrWrongEnvelope() for a fragment of another
  // envelope, an event's error, or, once the envelope is complete, what Check() returns.
  // After a failure, the changes the fragment made before its failing event stay (the adopted
  // envelope identifier, a replaced event list, the entries of earlier events).
  [[nodiscard]] base::Error Add(const api::Envelope& fragment);

  // The verdict on a complete envelope: "Expecting N events, got M" when events were seen that
  // the envelope does not announce, "Checksum error", "Incomplete error", or none when valid.
  [[nodiscard]] base::Error Check() const;

  const api::UUID& EnvelopeID() const { return envelope_id_; }
  // The announced event identifiers, in the announced order.
  const std::vector<api::UUID>& ExpectedEvents() const { return expected_events_; }
  // Set once every announced event has been seen with its type; never cleared.
  bool EventTypesKnown() const { return event_types_known_; }
  bool Complete() const { return complete_; }
  bool Valid() const { return valid_; }
  // The state of one event; null when none of its fragments was accepted yet.
  const EventValidator* FindEvent(const api::UUID& id) const;
  // Number of events seen so far.
  size_t EventCount() const { return events_.size(); }

 private:
  void Recompute();

  api::UUID envelope_id_;
  std::vector<api::UUID> expected_events_;
  bool event_types_known_ = false;
  std::map<api::UUID, EventValidator> events_;
  bool complete_ = false;
  bool valid_ = false;
};

}  // namespace vesk::tools

#endif  // VESK_VESK_TOOLS_ENVELOPE_VALIDATOR_H_
