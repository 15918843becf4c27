// Forging whole envelopes in one fragment.
//
// ForgeEnvelopeFromItems makes the envelope of one event from a type and its items: a new event
// identifier, Index 1, ItemCount the number of items and the event's checksum (CRC-32C over the
// identifier's bytes, the type and the items; see vesk/tools/envelope_validator.h).
// ForgeEnvelopeFromEvent wraps one event in a new envelope: a new envelope identifier, the
// event's identifier as the only announced event, Last false. The result passes the envelope
// validator in one fragment.
//
// A failure of the system's random source raises base::ErrorException with its error.
// Thread-safe.

#ifndef VESK_VESK_ENVELOPE_FORGE_H_
#define VESK_VESK_ENVELOPE_FORGE_H_

#include <string>
#include <vector>

#include "vesk/api/item.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"

namespace vesk {

// A new random (version 4) identifier; raises base::ErrorException when the random source fails.
api::UUID MustUUIDV4();

api::Envelope ForgeEnvelopeFromEvent(api::Event event);
api::Envelope ForgeEnvelopeFromItems(std::string event_type, std::vector<api::Item> items);

}  // namespace vesk

#endif  // VESK_VESK_ENVELOPE_FORGE_H_
