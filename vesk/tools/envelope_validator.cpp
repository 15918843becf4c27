/*
 * Folds the fragments of one envelope into a state per event and derives the envelope's verdict
 * from those states. Add checks the envelope identifier, passes each event to
 * EventValidator::Update, and stores the returned copy in the map keyed by event identifier. Only
 * when all events of the fragment are accepted does Recompute refresh the flags, after which Check
 * turns a complete envelope into an error or none. IsNext reads the same map without changing it,
 * so it must be asked before Add.
 */
#include "vesk/tools/envelope_validator.h"

#include "base/format.h"

namespace vesk::tools {

// Built on the first call, which avoids any dependence on static initialization order; later calls
// return the same object.
const base::Error& ErrWrongEnvelope() {
  static const base::Error e = base::Error::New("Wrong envelope");
  return e;
}

api::Checksum SeedEventChecksum(const api::UUID& id, std::string_view type) {
  return api::Checksum{}.Update(std::span<const uint8_t>(id.bytes())).Update(type);
}

base::Result<EventValidator> EventValidator::Update(const api::Event& event) const {
  EventValidator v = *this;
  // Index 0 means nothing was accepted yet. Only the first fragment must name the event and its
  // type, and these seed the running checksum before any item is added.
  if (v.CurrentIndex == 0) {
    if (event.ID.IsZero()) return base::Error::New("First Event must have an ID");
    if (event.Type.empty()) return base::Error::New("First Event must have a Type");
    v.EventID = event.ID;
    v.Type = event.Type;
    v.CurrentChecksum = SeedEventChecksum(event.ID, event.Type);
  }
  if (event.Index != v.CurrentIndex + 1) {
    return base::Error::New(base::Format("Invalid event %s index. Expected %d, got %d",
                                         event.ID.String(), v.CurrentIndex + 1, event.Index));
  }
  if (v.Complete && !event.Items.empty()) {
    return base::Error::New(
        "Event validator already complete. Next events can only contains ItemCount & Checksum, "
        "not Items");
  }
  // An empty type means "unchanged", so later fragments may omit it.
  if (!event.Type.empty() && event.Type != v.Type) {
    return base::Error::New(
        base::Format("Event type changed. Previously had %s, and got %s at index %d", v.Type,
                     event.Type, event.Index));
  }
  // The first nonzero count is recorded; later fragments must repeat it or send 0. The checksum
  // below follows the same rule.
  if (event.ItemCount != 0) {
    if (v.ItemCount == 0) {
      v.ItemCount = event.ItemCount;
    } else if (v.ItemCount != event.ItemCount) {
      return base::Error::New(
          base::Format("Inconsistent ItemCount at index %d. Previously had %d, got %d", event.Index,
                       v.ItemCount, event.ItemCount));
    }
  }
  if (event.Checksum.value != 0) {
    if (v.Checksum.value == 0) {
      v.Checksum = event.Checksum;
    } else if (v.Checksum != event.Checksum) {
      return base::Error::New(
          base::Format("Inconsistent Checksum at index %d. Previously had 0x%x, got 0x%x",
                       event.Index, v.Checksum.value, event.Checksum.value));
    }
  }

  // The counters move only after every check has passed. The checksum runs over item bytes without
  // separators, so how items are spread over fragments does not affect it.
  v.CurrentIndex++;
  v.CurrentItemCount += event.Items.size();
  for (const api::Item& item : event.Items) v.CurrentChecksum = v.CurrentChecksum.Update(item.view());

  if (v.ItemCount != 0 && v.CurrentItemCount == v.ItemCount) v.Complete = true;
  // With no count and no items, a match between the announced checksum and the seed is the only
  // sign that the event has ended.
  if (v.ItemCount == 0 && v.CurrentItemCount == 0 && v.Checksum.value != 0 &&
      v.CurrentChecksum == v.Checksum) {
    v.Complete = true;
    v.Valid = true;
  }
  // Also runs for fragments after completion, where the running checksum is unchanged because
  // items were refused above.
  if (v.Complete) {
    if (v.CurrentChecksum == v.Checksum) {
      v.Valid = true;
    } else {
      v.Error = base::Error::New(base::Format("Checksum error. Expected 0x%x, got 0x%x",
                                              v.Checksum.value, v.CurrentChecksum.value));
    }
  }
  return v;
}

// Each event is compared with the stored state, not with earlier events of the same fragment. One
// new event appearing twice with indexes 1 and 2 is refused, since both are expected to be 1.
bool EnvelopeValidator::IsNext(const api::Envelope& fragment) const {
  for (const api::Event& event : fragment.Events) {
    const EventValidator* current = FindEvent(event.ID);
    const uint64_t index = current == nullptr ? 0 : current->CurrentIndex;
    if (event.Index != index + 1) return false;
  }
  return true;
}

base::Error EnvelopeValidator::Add(const api::Envelope& fragment) {
  if (envelope_id_.IsZero()) envelope_id_ = fragment.ID;
  if (fragment.ID != envelope_id_) return ErrWrongEnvelope();
  if (!fragment.EventIDs.empty()) expected_events_ = fragment.EventIDs;
  for (const api::Event& event : fragment.Events) {
    const EventValidator* current = FindEvent(event.ID);
    base::Result<EventValidator> updated =
        current == nullptr ? EventValidator{}.Update(event) : current->Update(event);
    if (!updated.ok()) return updated.error();
    // Tested before storing, so an event that ends with a wrong checksum keeps its previous entry
    // or gets none.
    if (updated->Error) return updated->Error;
    events_[event.ID] = std::move(updated).value();
  }
  Recompute();
  if (complete_) return Check();
  return {};
}

base::Error EnvelopeValidator::Check() const {
  if (events_.size() != expected_events_.size()) {
    return base::Error::New(
        base::Format("Expecting %d events, got %d", expected_events_.size(), events_.size()));
  }
  if (valid_) return {};
  if (complete_) return base::Error::New("Checksum error");
  return base::Error::New("Incomplete error");
}

const EventValidator* EnvelopeValidator::FindEvent(const api::UUID& id) const {
  auto it = events_.find(id);
  return it == events_.end() ? nullptr : &it->second;
}

void EnvelopeValidator::Recompute() {
  if (!event_types_known_ && events_.size() == expected_events_.size()) {
    bool all_typed = true;
    for (const auto& [id, event] : events_) all_typed = all_typed && !event.Type.empty();
    event_types_known_ = all_typed;
  }
  // Starting from true makes an envelope that announces no events complete and valid. Events seen
  // without being announced are caught by the size comparison in Check, as in "Expecting 0 events,
  // got 1".
  complete_ = true;
  valid_ = true;
  for (const api::UUID& id : expected_events_) {
    const EventValidator* event = FindEvent(id);
    if (event == nullptr || !event->Complete) {
      complete_ = false;
      valid_ = false;
      return;
    }
    valid_ = valid_ && event->Valid;
  }
}

}  // namespace vesk::tools
