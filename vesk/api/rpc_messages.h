// The request and reply records of the bus services (descriptor indexes 22 to 31), held in the
// same schema as the data records and built on the same engine (vesk/api/message.h), with the
// same operations as the records of records.h (binary, JSON, equality, text forms, getters).
//
// They add a few field kinds to the data records: an identifier that may be absent
// (ActorLogRequest.EnvelopeID), a record without fields (ActorReadyMsg), a record whose first
// field is number 2 (ActorProcessingState), a nested record (ActorProcessRequest_Input, named
// "Input" in decode errors) and a list of separately held records (ActorProcessRequest.Inputs).
//
// Their lists of records held in the list (ActorList, Actors, Messages) show in the short form
// as the data records' lists do, except that the first '&' of the rendered list is dropped,
// even one inside a text (kDropFirstAmp).

#ifndef VESK_API_RPC_MESSAGES_H_
#define VESK_API_RPC_MESSAGES_H_

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vesk/api/message.h"
#include "vesk/api/records.h"

namespace vesk::api {

// The answer of a registration (index 22).
struct Registration {
  UUID ID;
  Registration_Status RegistrationStatus = Registration_Status::PENDING;
  std::string SignedCertificate;
  std::string ServerCA;
  std::vector<Actor> ActorList;

  static constexpr RecordInfo kInfo{"Registration", "Registration", "vesk.Registration", {22}};
  static constexpr auto kFields = std::tuple{
      Field<1, &Registration::ID>{"ID", "id"},
      Field<2, &Registration::RegistrationStatus>{"RegistrationStatus", "registrationStatus",
                                                  kOmitEmpty},
      Field<3, &Registration::SignedCertificate>{"SignedCertificate", "signedCertificate",
                                                 kOmitEmpty},
      Field<4, &Registration::ServerCA>{"ServerCA", "serverCA", kOmitEmpty},
      Field<5, &Registration::ActorList>{"ActorList", "actorList", kDropFirstAmp},
  };
  VESK_API_MESSAGE(Registration)
  VESK_API_GETTER(Registration, RegistrationStatus)
  VESK_API_GETTER(Registration, SignedCertificate)
  VESK_API_GETTER(Registration, ServerCA)
  VESK_API_GETTER(Registration, ActorList)
};

// One text (index 23).
struct StringReply {
  std::string Value;

  static constexpr RecordInfo kInfo{"StringReply", "StringReply", "vesk.StringReply", {23}};
  static constexpr auto kFields = std::tuple{
      Field<1, &StringReply::Value>{"Value", "value", kOmitEmpty},
  };
  VESK_API_MESSAGE(StringReply)
  VESK_API_GETTER(StringReply, Value)
};

// Actor log lines sent to the bus (index 24).
struct ActorLogRequest {
  std::optional<UUID> EnvelopeID;
  std::optional<ProcessingContext> Context;
  std::vector<LogMessage> Messages;

  static constexpr RecordInfo kInfo{
      "ActorLogRequest", "ActorLogRequest", "vesk.ActorLogRequest", {24}};
  static constexpr auto kFields = std::tuple{
      Field<1, &ActorLogRequest::EnvelopeID>{"EnvelopeID", "envelopeID", kOmitEmpty},
      Field<2, &ActorLogRequest::Context>{"Context", "Context", kOmitEmpty},
      Field<3, &ActorLogRequest::Messages>{"Messages", "messages", kDropFirstAmp},
  };
  VESK_API_MESSAGE(ActorLogRequest)
  VESK_API_GETTER(ActorLogRequest, Context)
  VESK_API_GETTER(ActorLogRequest, Messages)
};

// One named input of a processing request (index 25, 0; "vesk.ActorProcessRequest.Input").
struct ActorProcessRequest_Input {
  std::string Name;
  bool Close = false;
  std::optional<api::Envelope> Envelope;
  std::optional<EnvelopePosition> Position;

  static constexpr RecordInfo kInfo{
      "ActorProcessRequest_Input", "Input", "vesk.ActorProcessRequest.Input", {25, 0}, 2};
  static constexpr auto kFields = std::tuple{
      Field<1, &ActorProcessRequest_Input::Name>{"Name", "name", kOmitEmpty},
      Field<2, &ActorProcessRequest_Input::Close>{"Close", "close", kOmitEmpty},
      Field<3, &ActorProcessRequest_Input::Envelope>{"Envelope", "envelope", kOmitEmpty},
      Field<4, &ActorProcessRequest_Input::Position>{"Position", "position", kOmitEmpty},
  };
  VESK_API_MESSAGE(ActorProcessRequest_Input)
  VESK_API_GETTER(ActorProcessRequest_Input, Name)
  VESK_API_GETTER(ActorProcessRequest_Input, Close)
  VESK_API_GETTER(ActorProcessRequest_Input, Envelope)
  VESK_API_GETTER(ActorProcessRequest_Input, Position)
};

// A processing request sent to an actor (index 25). Inputs are held separately.
struct ActorProcessRequest {
  std::optional<ProcessingContext> Context;
  std::vector<ActorProcessRequest_Input> Inputs;

  static constexpr RecordInfo kInfo{
      "ActorProcessRequest", "ActorProcessRequest", "vesk.ActorProcessRequest", {25}};
  static constexpr auto kFields = std::tuple{
      Field<1, &ActorProcessRequest::Context>{"Context", "context", kOmitEmpty},
      Field<2, &ActorProcessRequest::Inputs>{"Inputs", "inputs", kOmitEmpty | kSeparate},
  };
  VESK_API_MESSAGE(ActorProcessRequest)
  VESK_API_GETTER(ActorProcessRequest, Context)
  VESK_API_GETTER(ActorProcessRequest, Inputs)
};

// The state of a processing (index 26). There is no field 1.
struct ActorProcessingState {
  ProcessingContext Context;
  ActorProcessingState_Status Status = ActorProcessingState_Status::PENDING;
  std::vector<LogMessage> Messages;
  bool ActorLeaving = false;

  static constexpr RecordInfo kInfo{
      "ActorProcessingState", "ActorProcessingState", "vesk.ActorProcessingState", {26}};
  static constexpr auto kFields = std::tuple{
      Field<2, &ActorProcessingState::Context>{"Context", "context"},
      Field<3, &ActorProcessingState::Status>{"Status", "status", kOmitEmpty},
      Field<4, &ActorProcessingState::Messages>{"Messages", "messages", kDropFirstAmp},
      Field<5, &ActorProcessingState::ActorLeaving>{"ActorLeaving", "ActorLeaving", kOmitEmpty},
  };
  VESK_API_MESSAGE(ActorProcessingState)
  VESK_API_GETTER(ActorProcessingState, Context)
  VESK_API_GETTER(ActorProcessingState, Status)
  VESK_API_GETTER(ActorProcessingState, Messages)
  VESK_API_GETTER(ActorProcessingState, ActorLeaving)
};

// No fields (index 27).
struct ActorReadyMsg {
  static constexpr RecordInfo kInfo{"ActorReadyMsg", "ActorReadyMsg", "vesk.ActorReadyMsg", {27}};
  static constexpr auto kFields = std::tuple{};
  VESK_API_MESSAGE(ActorReadyMsg)
};

// Index 28.
struct ClientGetActorsRequest {
  UUID ActorID;

  static constexpr RecordInfo kInfo{
      "ClientGetActorsRequest", "ClientGetActorsRequest", "vesk.ClientGetActorsRequest", {28}};
  static constexpr auto kFields = std::tuple{
      Field<1, &ClientGetActorsRequest::ActorID>{"ActorID", "actorID"},
  };
  VESK_API_MESSAGE(ClientGetActorsRequest)
};

// A client's actor list (index 29).
struct ClientGetActorsReply {
  std::vector<Actor> Actors;

  static constexpr RecordInfo kInfo{
      "ClientGetActorsReply", "ClientGetActorsReply", "vesk.ClientGetActorsReply", {29}};
  static constexpr auto kFields = std::tuple{
      Field<1, &ClientGetActorsReply::Actors>{"Actors", "actors", kDropFirstAmp},
  };
  VESK_API_MESSAGE(ClientGetActorsReply)
  VESK_API_GETTER(ClientGetActorsReply, Actors)
};

// A registration request (index 30).
struct RegistrationRequest {
  std::string Name;
  Account_Type Type = Account_Type::NOTYPE;
  std::string CSR;
  std::vector<Actor> ActorList;

  static constexpr RecordInfo kInfo{
      "RegistrationRequest", "RegistrationRequest", "vesk.RegistrationRequest", {30}};
  static constexpr auto kFields = std::tuple{
      Field<1, &RegistrationRequest::Name>{"Name", "name", kOmitEmpty},
      Field<2, &RegistrationRequest::Type>{"Type", "type", kOmitEmpty},
      Field<3, &RegistrationRequest::CSR>{"CSR", "csr", kOmitEmpty},
      Field<4, &RegistrationRequest::ActorList>{"ActorList", "actorList", kDropFirstAmp},
  };
  VESK_API_MESSAGE(RegistrationRequest)
  VESK_API_GETTER(RegistrationRequest, Name)
  VESK_API_GETTER(RegistrationRequest, Type)
  VESK_API_GETTER(RegistrationRequest, CSR)
  VESK_API_GETTER(RegistrationRequest, ActorList)
};

// The sentinel's survey (index 31).
struct SurveyRequest {
  bool OnlineStatus = false;

  static constexpr RecordInfo kInfo{"SurveyRequest", "SurveyRequest", "vesk.SurveyRequest", {31}};
  static constexpr auto kFields = std::tuple{
      Field<1, &SurveyRequest::OnlineStatus>{"OnlineStatus", "onlineStatus", kOmitEmpty},
  };
  VESK_API_MESSAGE(SurveyRequest)
  VESK_API_GETTER(SurveyRequest, OnlineStatus)
};

// The 11 RPC records in schema order.
using RpcRecords =
    std::tuple<Registration, StringReply, ActorLogRequest, ActorProcessRequest,
               ActorProcessRequest_Input, ActorProcessingState, ActorReadyMsg,
               ClientGetActorsRequest, ClientGetActorsReply, RegistrationRequest, SurveyRequest>;

}  // namespace vesk::api

#endif  // VESK_API_RPC_MESSAGES_H_
