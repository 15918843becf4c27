// The engine instantiated for the process, pipeline, log-entry and core event records.

#include "vesk/api/detail/engine.h"
#include "vesk/api/records.h"

namespace vesk::api {

VESK_API_DEFINE_MESSAGE(Process)
VESK_API_DEFINE_MESSAGE(CoreEvent)
VESK_API_DEFINE_MESSAGE(EnvelopeEvent)
VESK_API_DEFINE_MESSAGE(ProcessNodeReadyEvent)
VESK_API_DEFINE_MESSAGE(EmitterEnvelopeState)
VESK_API_DEFINE_MESSAGE(PipelineInfo)
VESK_API_DEFINE_MESSAGE(LogEntry)
VESK_API_DEFINE_MESSAGE(PMProcess)
VESK_API_DEFINE_MESSAGE(ProcessFilter)

}  // namespace vesk::api
