/*
 * Builds envelopes around a single event: the item path computes the event's checksum and hands
 * the event to the other path, which adds the envelope's own identifier.
 */
#include "vesk/envelope_forge.h"

#include <utility>

#include "base/error.h"
#include "vesk/tools/envelope_validator.h"

namespace vesk {

api::UUID MustUUIDV4() {
  base::Result<api::UUID> id = api::UUIDV4();
  if (!id.ok()) throw base::ErrorException(id.error());
  return *id;
}

api::Envelope ForgeEnvelopeFromEvent(api::Event event) {
  api::Envelope envelope;
  envelope.ID = MustUUIDV4();
  // Read the identifier before the next line moves the event away.
  envelope.EventIDs = {event.ID};
  envelope.Events.push_back(std::move(event));
  return envelope;
}

api::Envelope ForgeEnvelopeFromItems(std::string event_type, std::vector<api::Item> items) {
  api::Event event;
  event.ID = MustUUIDV4();
  event.Checksum = tools::SeedEventChecksum(event.ID, event_type);
  // Each update extends the running value, so item order matters.
  for (const api::Item& item : items) event.Checksum = event.Checksum.Update(item.view());
  event.Type = std::move(event_type);
  event.Index = 1;
  // Count before the move below empties the vector.
  event.ItemCount = items.size();
  event.Items = std::move(items);
  return ForgeEnvelopeFromEvent(std::move(event));
}

}  // namespace vesk
