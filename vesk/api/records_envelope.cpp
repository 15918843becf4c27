// The engine instantiated for the envelope records.

#include "vesk/api/detail/engine.h"
#include "vesk/api/records.h"

namespace vesk::api {

// The nine records here run from Event at descriptor path 8 to OutputRequest at path 16, the paths
// that their Descriptor() calls report.
VESK_API_DEFINE_MESSAGE(Event)
VESK_API_DEFINE_MESSAGE(EventPosition)
VESK_API_DEFINE_MESSAGE(EnvelopePosition)
VESK_API_DEFINE_MESSAGE(ProcessingContext)
VESK_API_DEFINE_MESSAGE(Envelope)
VESK_API_DEFINE_MESSAGE(EnvelopeFragmentAndPosition)
VESK_API_DEFINE_MESSAGE(EnvelopeAck)
VESK_API_DEFINE_MESSAGE(EnvelopeTarget)
VESK_API_DEFINE_MESSAGE(OutputRequest)

}  // namespace vesk::api
