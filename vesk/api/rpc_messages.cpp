// The engine instantiated for the request and reply records of the bus services.

#include "vesk/api/rpc_messages.h"

#include "vesk/api/detail/engine.h"

namespace vesk::api {

VESK_API_DEFINE_MESSAGE(Registration)
VESK_API_DEFINE_MESSAGE(StringReply)
VESK_API_DEFINE_MESSAGE(ActorLogRequest)
VESK_API_DEFINE_MESSAGE(ActorProcessRequest_Input)
VESK_API_DEFINE_MESSAGE(ActorProcessRequest)
VESK_API_DEFINE_MESSAGE(ActorProcessingState)
VESK_API_DEFINE_MESSAGE(ActorReadyMsg)
VESK_API_DEFINE_MESSAGE(ClientGetActorsRequest)
VESK_API_DEFINE_MESSAGE(ClientGetActorsReply)
VESK_API_DEFINE_MESSAGE(RegistrationRequest)
VESK_API_DEFINE_MESSAGE(SurveyRequest)

}  // namespace vesk::api
