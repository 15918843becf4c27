// The 22 data records of the bus schema ("vesk/vesk.proto", package "vesk").
//
// Each record is a plain value with public fields in declaration order, a RecordInfo (names and
// descriptor path) and a field table (vesk/api/message.h), from which the engine gives it Size,
// MarshalTo, Marshal and Unmarshal (the Protocol Buffers binary form with the schema's presence
// rules), Reset, == (field by field; time points compare as instants), Equal and VerboseEqual,
// the short and literal text forms (String, LiteralString; Account's API key masked), the JSON
// form (MarshalJSON, UnmarshalJSON) and Descriptor. The zero value has
// empty texts and lists, zero numbers and enumerations, all-zero identifiers, time points at
// 0001-01-01T00:00:00 UTC, absent optional values and always-present sub-records at their own
// zero value.
//
// Getters: one per field that is not an identifier, callable on a record (r.GetName()) and on a
// pointer that may be null (Actor::GetName(p)), which gives the field's zero value. Texts and
// lists are returned by reference, time points and always-present sub-records as copies,
// optional values as a pointer (null when absent).
//
// Records carry no lock: concurrent reads are fine, any change must be exclusive.
//
// Definitions follow containment, not the schema index: Process comes before CoreEvent and
// PMProcess, which hold it.

#ifndef VESK_API_RECORDS_H_
#define VESK_API_RECORDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/time_point.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"
#include "vesk/api/message.h"
#include "vesk/api/uuid.h"

namespace vesk::api {

// One log line with its time and level (index 0).
struct LogMessage {
  base::TimePoint Time;
  LogLevel Level = LogLevel::NOTICE;
  std::string Text;

  static constexpr RecordInfo kInfo{"LogMessage", "LogMessage", "vesk.LogMessage", {0}};
  static constexpr auto kFields = std::tuple{
      Field<1, &LogMessage::Time>{"Time", "time"},
      Field<2, &LogMessage::Level>{"Level", "level", kOmitEmpty},
      Field<3, &LogMessage::Text>{"Text", "Text", kOmitEmpty},
  };
  VESK_API_MESSAGE(LogMessage)
  VESK_API_GETTER(LogMessage, Time)
  VESK_API_GETTER(LogMessage, Level)
  VESK_API_GETTER(LogMessage, Text)
};

// One configuration setting of an actor (index 1).
struct ConfigEntry {
  std::string Key;
  std::string Value;

  static constexpr RecordInfo kInfo{"ConfigEntry", "ConfigEntry", "vesk.ConfigEntry", {1}};
  static constexpr auto kFields = std::tuple{
      Field<1, &ConfigEntry::Key>{"Key", "key", kOmitEmpty},
      Field<2, &ConfigEntry::Value>{"Value", "value", kOmitEmpty},
  };
  VESK_API_MESSAGE(ConfigEntry)
  VESK_API_GETTER(ConfigEntry, Key)
  VESK_API_GETTER(ConfigEntry, Value)
};

// A bus account (index 2). CSROrigin is declared sixth but carries number 8, so the binary
// form writes it last. APIKey is secret: every text form masks it.
struct Account {
  UUID ID;
  std::string Name;
  Account_Type Type = Account_Type::NOTYPE;
  Account_Status Status = Account_Status::NOSTATUS;
  std::string CSR;
  Account_CSROrigin CSROrigin = Account_CSROrigin::ANONYMOUS;
  std::string Cert;
  std::string APIKey;

  static constexpr RecordInfo kInfo{"Account", "Account", "vesk.Account", {2}};
  static constexpr auto kFields = std::tuple{
      Field<1, &Account::ID>{"ID", "id"},
      Field<2, &Account::Name>{"Name", "name", kOmitEmpty},
      Field<3, &Account::Type>{"Type", "type", kOmitEmpty},
      Field<4, &Account::Status>{"Status", "status", kOmitEmpty},
      Field<5, &Account::CSR>{"CSR", "csr", kOmitEmpty},
      Field<8, &Account::CSROrigin>{"CSROrigin", "csrOrigin", kOmitEmpty},
      Field<6, &Account::Cert>{"Cert", "cert", kOmitEmpty},
      Field<7, &Account::APIKey>{"APIKey", "apiKey", kOmitEmpty | kSecret},
  };
  VESK_API_MESSAGE(Account)
  VESK_API_GETTER(Account, Name)
  VESK_API_GETTER(Account, Type)
  VESK_API_GETTER(Account, Status)
  VESK_API_GETTER(Account, CSR)
  VESK_API_GETTER(Account, CSROrigin)
  VESK_API_GETTER(Account, Cert)
  VESK_API_GETTER(Account, APIKey)
};

// An actor registered under an account (index 3). Field 7 is not used.
struct Actor {
  UUID ID;
  std::string Name;
  Actor_Kind Kind = Actor_Kind::CONSUMER;
  Actor_Status Status = Actor_Status::PENDING;
  UUID AccountID;
  std::vector<std::string> Roles;
  base::TimePoint LastSeen;
  bool Online = false;
  bool Unresponsive = false;
  std::vector<ConfigEntry> Config;

  static constexpr RecordInfo kInfo{"Actor", "Actor", "vesk.Actor", {3}};
  static constexpr auto kFields = std::tuple{
      Field<1, &Actor::ID>{"ID", "id"},
      Field<2, &Actor::Name>{"Name", "name", kOmitEmpty},
      Field<3, &Actor::Kind>{"Kind", "kind", kOmitEmpty},
      Field<4, &Actor::Status>{"Status", "status", kOmitEmpty},
      Field<5, &Actor::AccountID>{"AccountID", "accountID"},
      Field<6, &Actor::Roles>{"Roles", "roles", kOmitEmpty},
      Field<8, &Actor::LastSeen>{"LastSeen", "lastSeen"},
      Field<9, &Actor::Online>{"Online", "online", kOmitEmpty},
      Field<10, &Actor::Unresponsive>{"Unresponsive", "unresponsive", kOmitEmpty},
      Field<11, &Actor::Config>{"Config", "config"},
  };
  VESK_API_MESSAGE(Actor)
  VESK_API_GETTER(Actor, Name)
  VESK_API_GETTER(Actor, Kind)
  VESK_API_GETTER(Actor, Status)
  VESK_API_GETTER(Actor, Roles)
  VESK_API_GETTER(Actor, LastSeen)
  VESK_API_GETTER(Actor, Online)
  VESK_API_GETTER(Actor, Unresponsive)
  VESK_API_GETTER(Actor, Config)

  // The value of the first entry of Config whose key equals `key` byte for byte (letter case
  // matters); empty text when there is none.
  const std::string& GetConfigEntry(std::string_view key) const;
};

// One process of a pipeline (index 20).
struct Process {
  UUID ID;
  UUID TriggerEmitterID;
  UUID TriggerEnvelopeID;
  UUID PipelineID;
  Process_Status Status = Process_Status::NOSTATUS;
  std::string State;

  static constexpr RecordInfo kInfo{"Process", "Process", "vesk.Process", {20}};
  static constexpr auto kFields = std::tuple{
      Field<1, &Process::ID>{"ID", "id"},
      Field<2, &Process::TriggerEmitterID>{"TriggerEmitterID", "triggerEmitterID"},
      Field<3, &Process::TriggerEnvelopeID>{"TriggerEnvelopeID", "triggerEnvelopeID"},
      Field<4, &Process::PipelineID>{"PipelineID", "pipelineID"},
      Field<5, &Process::Status>{"Status", "status", kOmitEmpty},
      Field<6, &Process::State>{"State", "state", kOmitEmpty},
  };
  VESK_API_MESSAGE(Process)
  VESK_API_GETTER(Process, Status)
  VESK_API_GETTER(Process, State)
};

// A named event about an actor or a process (index 4).
struct CoreEvent {
  std::string Name;
  std::optional<api::Actor> Actor;
  std::optional<api::Process> Process;
  Process_Status ProcessOldStatus = Process_Status::NOSTATUS;

  static constexpr RecordInfo kInfo{"CoreEvent", "CoreEvent", "vesk.CoreEvent", {4}};
  static constexpr auto kFields = std::tuple{
      Field<1, &CoreEvent::Name>{"Name", "name", kOmitEmpty},
      Field<2, &CoreEvent::Actor>{"Actor", "actor", kOmitEmpty},
      Field<3, &CoreEvent::Process>{"Process", "process", kOmitEmpty},
      Field<4, &CoreEvent::ProcessOldStatus>{"ProcessOldStatus", "processOldStatus", kOmitEmpty},
  };
  VESK_API_MESSAGE(CoreEvent)
  VESK_API_GETTER(CoreEvent, Name)
  VESK_API_GETTER(CoreEvent, Actor)
  VESK_API_GETTER(CoreEvent, Process)
  VESK_API_GETTER(CoreEvent, ProcessOldStatus)
};

// The reception status of an envelope (index 5).
struct EnvelopeEvent {
  UUID EnvelopeID;
  EnvelopeEvent_Status Status = EnvelopeEvent_Status::UNKNOWN;
  bool NewData = false;

  static constexpr RecordInfo kInfo{"EnvelopeEvent", "EnvelopeEvent", "vesk.EnvelopeEvent", {5}};
  static constexpr auto kFields = std::tuple{
      Field<1, &EnvelopeEvent::EnvelopeID>{"EnvelopeID", "envelopeID"},
      Field<2, &EnvelopeEvent::Status>{"Status", "status", kOmitEmpty},
      Field<3, &EnvelopeEvent::NewData>{"NewData", "newData", kOmitEmpty},
  };
  VESK_API_MESSAGE(EnvelopeEvent)
  VESK_API_GETTER(EnvelopeEvent, Status)
  VESK_API_GETTER(EnvelopeEvent, NewData)
};

// A node of a process is ready (index 6).
struct ProcessNodeReadyEvent {
  UUID ProcessID;
  UUID ActorID;
  std::string NodeID;

  static constexpr RecordInfo kInfo{
      "ProcessNodeReadyEvent", "ProcessNodeReadyEvent", "vesk.ProcessNodeReadyEvent", {6}};
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessNodeReadyEvent::ProcessID>{"ProcessID", "processID"},
      Field<2, &ProcessNodeReadyEvent::ActorID>{"ActorID", "actorID"},
      Field<3, &ProcessNodeReadyEvent::NodeID>{"NodeID", "nodeID", kOmitEmpty},
  };
  VESK_API_MESSAGE(ProcessNodeReadyEvent)
  VESK_API_GETTER(ProcessNodeReadyEvent, NodeID)
};

// The processing state of an emitter's envelope (index 7).
struct EmitterEnvelopeState {
  UUID ProcessID;
  Process_Status Status = Process_Status::NOSTATUS;
  std::vector<LogMessage> Errors;

  static constexpr RecordInfo kInfo{
      "EmitterEnvelopeState", "EmitterEnvelopeState", "vesk.EmitterEnvelopeState", {7}};
  static constexpr auto kFields = std::tuple{
      Field<1, &EmitterEnvelopeState::ProcessID>{"ProcessID", "processID"},
      Field<2, &EmitterEnvelopeState::Status>{"Status", "status", kOmitEmpty},
      Field<3, &EmitterEnvelopeState::Errors>{"Errors", "errors"},
  };
  VESK_API_MESSAGE(EmitterEnvelopeState)
  VESK_API_GETTER(EmitterEnvelopeState, Status)
  VESK_API_GETTER(EmitterEnvelopeState, Errors)
};

// One event of an envelope, or one part of it (index 8).
struct Event {
  UUID ID;
  std::string Type;
  uint64_t Index = 0;
  uint64_t ItemCount = 0;
  api::Checksum Checksum;
  std::vector<Item> Items;

  static constexpr RecordInfo kInfo{"Event", "Event", "vesk.Event", {8}};
  static constexpr auto kFields = std::tuple{
      Field<1, &Event::ID>{"ID", "id"},
      Field<2, &Event::Type>{"Type", "type", kOmitEmpty},
      Field<3, &Event::Index>{"Index", "index", kOmitEmpty},
      Field<4, &Event::ItemCount>{"ItemCount", "itemCount", kOmitEmpty},
      Field<5, &Event::Checksum>{"Checksum", "checksum", kOmitEmpty},
      Field<6, &Event::Items>{"Items", "items", kOmitEmpty},
  };
  VESK_API_MESSAGE(Event)
  VESK_API_GETTER(Event, Type)
  VESK_API_GETTER(Event, Index)
  VESK_API_GETTER(Event, ItemCount)
  VESK_API_GETTER(Event, Checksum)
  VESK_API_GETTER(Event, Items)
};

// Events read their JSON form themselves: an "encoding" key says how the items are written
// (see vesk/api/event_json.h).
namespace detail {
template <>
struct JsonReadHook<Event> {
  static bool Read(JsonDecoder& d, Event& e);
};
}  // namespace detail

// Where the retrieval of one event starts (index 9).
struct EventPosition {
  UUID EventID;
  uint64_t Index = 0;
  uint64_t ItemCount = 0;

  static constexpr RecordInfo kInfo{"EventPosition", "EventPosition", "vesk.EventPosition", {9}};
  static constexpr auto kFields = std::tuple{
      Field<1, &EventPosition::EventID>{"EventID", "event_id"},
      Field<2, &EventPosition::Index>{"Index", "index", kOmitEmpty},
      Field<3, &EventPosition::ItemCount>{"ItemCount", "itemCount", kOmitEmpty},
  };
  VESK_API_MESSAGE(EventPosition)
  VESK_API_GETTER(EventPosition, Index)
  VESK_API_GETTER(EventPosition, ItemCount)
};

// Where an envelope retrieval starts (index 10). EventPositions is held separately.
struct EnvelopePosition {
  UUID EnvelopeID;
  bool Start = false;
  bool Complete = false;
  std::vector<EventPosition> EventPositions;

  static constexpr RecordInfo kInfo{
      "EnvelopePosition", "EnvelopePosition", "vesk.EnvelopePosition", {10}};
  static constexpr auto kFields = std::tuple{
      Field<1, &EnvelopePosition::EnvelopeID>{"EnvelopeID", "envelope_id"},
      Field<2, &EnvelopePosition::Start>{"Start", "start", kOmitEmpty},
      Field<3, &EnvelopePosition::Complete>{"Complete", "complete", kOmitEmpty},
      Field<4, &EnvelopePosition::EventPositions>{"EventPositions", "eventPositions",
                                                  kOmitEmpty | kSeparate},
  };
  VESK_API_MESSAGE(EnvelopePosition)
  VESK_API_GETTER(EnvelopePosition, Start)
  VESK_API_GETTER(EnvelopePosition, Complete)
  VESK_API_GETTER(EnvelopePosition, EventPositions)
};

// The process and pipeline node an actor works for (index 11).
struct ProcessingContext {
  UUID ProcessID;
  std::string NodeID;

  static constexpr RecordInfo kInfo{
      "ProcessingContext", "ProcessingContext", "vesk.ProcessingContext", {11}};
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessingContext::ProcessID>{"ProcessID", "processID"},
      Field<2, &ProcessingContext::NodeID>{"NodeID", "nodeID", kOmitEmpty},
  };
  VESK_API_MESSAGE(ProcessingContext)
  VESK_API_GETTER(ProcessingContext, NodeID)
};

// An envelope, or one fragment of it (index 12). Field 2 is not used.
struct Envelope {
  UUID ID;
  std::vector<UUID> EventIDs;
  std::vector<Event> Events;
  bool Last = false;

  static constexpr RecordInfo kInfo{"Envelope", "Envelope", "vesk.Envelope", {12}};
  static constexpr auto kFields = std::tuple{
      Field<1, &Envelope::ID>{"ID", "id"},
      Field<3, &Envelope::EventIDs>{"EventIDs", "eventIDs"},
      Field<4, &Envelope::Events>{"Events", "events"},
      Field<5, &Envelope::Last>{"Last", "last", kOmitEmpty},
  };
  VESK_API_MESSAGE(Envelope)
  VESK_API_GETTER(Envelope, Events)
  VESK_API_GETTER(Envelope, Last)
};

// One reply of the streamed envelope retrieval (index 13).
struct EnvelopeFragmentAndPosition {
  std::optional<Envelope> Fragment;
  std::optional<EnvelopePosition> Position;

  static constexpr RecordInfo kInfo{"EnvelopeFragmentAndPosition",
                                    "EnvelopeFragmentAndPosition",
                                    "vesk.EnvelopeFragmentAndPosition",
                                    {13}};
  static constexpr auto kFields = std::tuple{
      Field<1, &EnvelopeFragmentAndPosition::Fragment>{"Fragment", "fragment", kOmitEmpty},
      Field<2, &EnvelopeFragmentAndPosition::Position>{"Position", "position", kOmitEmpty},
  };
  VESK_API_MESSAGE(EnvelopeFragmentAndPosition)
  VESK_API_GETTER(EnvelopeFragmentAndPosition, Fragment)
  VESK_API_GETTER(EnvelopeFragmentAndPosition, Position)
};

// The answer to an output request (index 14).
struct EnvelopeAck {
  UUID ID;
  EnvelopeAck_ReceptionStatus Status = EnvelopeAck_ReceptionStatus::NOSTATUS;
  std::string Reason;

  static constexpr RecordInfo kInfo{"EnvelopeAck", "EnvelopeAck", "vesk.EnvelopeAck", {14}};
  static constexpr auto kFields = std::tuple{
      Field<1, &EnvelopeAck::ID>{"ID", "id"},
      Field<2, &EnvelopeAck::Status>{"Status", "status", kOmitEmpty},
      Field<3, &EnvelopeAck::Reason>{"Reason", "reason", kOmitEmpty},
  };
  VESK_API_MESSAGE(EnvelopeAck)
  VESK_API_GETTER(EnvelopeAck, Status)
  VESK_API_GETTER(EnvelopeAck, Reason)
};

// An actor, a pipeline node and an input name (index 15).
struct EnvelopeTarget {
  UUID ActorID;
  std::string NodeID;
  std::string Input;

  static constexpr RecordInfo kInfo{
      "EnvelopeTarget", "EnvelopeTarget", "vesk.EnvelopeTarget", {15}};
  static constexpr auto kFields = std::tuple{
      Field<1, &EnvelopeTarget::ActorID>{"ActorID", "actorID"},
      Field<2, &EnvelopeTarget::NodeID>{"NodeID", "nodeID", kOmitEmpty},
      Field<3, &EnvelopeTarget::Input>{"Input", "input", kOmitEmpty},
  };
  VESK_API_MESSAGE(EnvelopeTarget)
  VESK_API_GETTER(EnvelopeTarget, NodeID)
  VESK_API_GETTER(EnvelopeTarget, Input)
};

// A request of the broker's output service (index 16).
struct OutputRequest {
  std::optional<ProcessingContext> Context;
  std::string Output;
  bool Close = false;
  std::optional<api::Envelope> Envelope;

  static constexpr RecordInfo kInfo{"OutputRequest", "OutputRequest", "vesk.OutputRequest", {16}};
  static constexpr auto kFields = std::tuple{
      Field<1, &OutputRequest::Context>{"Context", "context", kOmitEmpty},
      Field<2, &OutputRequest::Output>{"Output", "output", kOmitEmpty},
      Field<3, &OutputRequest::Close>{"Close", "close", kOmitEmpty},
      Field<4, &OutputRequest::Envelope>{"Envelope", "envelope", kOmitEmpty},
  };
  VESK_API_MESSAGE(OutputRequest)
  VESK_API_GETTER(OutputRequest, Context)
  VESK_API_GETTER(OutputRequest, Output)
  VESK_API_GETTER(OutputRequest, Close)
  VESK_API_GETTER(OutputRequest, Envelope)
};

// A pipeline's identity and status (index 17).
struct PipelineInfo {
  UUID ID;
  std::string Name;
  std::string Version;
  PipelineInfo_Status Status = PipelineInfo_Status::DRAFT;

  static constexpr RecordInfo kInfo{"PipelineInfo", "PipelineInfo", "vesk.PipelineInfo", {17}};
  static constexpr auto kFields = std::tuple{
      Field<1, &PipelineInfo::ID>{"ID", "id"},
      Field<2, &PipelineInfo::Name>{"Name", "name", kOmitEmpty},
      Field<3, &PipelineInfo::Version>{"Version", "version", kOmitEmpty},
      Field<4, &PipelineInfo::Status>{"Status", "status", kOmitEmpty},
  };
  VESK_API_MESSAGE(PipelineInfo)
  VESK_API_GETTER(PipelineInfo, Name)
  VESK_API_GETTER(PipelineInfo, Version)
  VESK_API_GETTER(PipelineInfo, Status)
};

// One logged message of a process step (index 18).
struct LogEntry {
  UUID EnvelopeID;
  UUID ActorID;
  UUID ProcessID;
  std::string NodeID;
  LogMessage Message;

  static constexpr RecordInfo kInfo{"LogEntry", "LogEntry", "vesk.LogEntry", {18}};
  static constexpr auto kFields = std::tuple{
      Field<1, &LogEntry::EnvelopeID>{"EnvelopeID", "envelopeID"},
      Field<2, &LogEntry::ActorID>{"ActorID", "actorID"},
      Field<3, &LogEntry::ProcessID>{"ProcessID", "processID"},
      Field<4, &LogEntry::NodeID>{"NodeID", "nodeID", kOmitEmpty},
      Field<5, &LogEntry::Message>{"Message", "message"},
  };
  VESK_API_MESSAGE(LogEntry)
  VESK_API_GETTER(LogEntry, NodeID)
  VESK_API_GETTER(LogEntry, Message)
};

// A process as the PM process services list it (index 19).
struct PMProcess {
  api::Process Process;
  LogLevel Level = LogLevel::NOTICE;
  PMProcess_Status Status = PMProcess_Status::DEFAULT;
  std::string Comment;
  std::vector<LogEntry> Logs;

  static constexpr RecordInfo kInfo{"PMProcess", "PMProcess", "vesk.PMProcess", {19}};
  static constexpr auto kFields = std::tuple{
      Field<1, &PMProcess::Process>{"Process", "process"},
      Field<2, &PMProcess::Level>{"Level", "level", kOmitEmpty},
      Field<3, &PMProcess::Status>{"Status", "status", kOmitEmpty},
      Field<4, &PMProcess::Comment>{"Comment", "comment", kOmitEmpty},
      Field<5, &PMProcess::Logs>{"Logs", "logs"},
  };
  VESK_API_MESSAGE(PMProcess)
  VESK_API_GETTER(PMProcess, Process)
  VESK_API_GETTER(PMProcess, Level)
  VESK_API_GETTER(PMProcess, Status)
  VESK_API_GETTER(PMProcess, Comment)
  VESK_API_GETTER(PMProcess, Logs)
};

// The criteria of a process query (index 21): identifier lists, a packed status list and an
// optional range of status-change times.
struct ProcessFilter {
  std::vector<UUID> ID;
  std::vector<UUID> TriggerEmitterID;
  std::vector<UUID> TriggerEnvelopeID;
  std::vector<UUID> PipelineID;
  std::vector<UUID> EnvelopeID;
  std::vector<Process_Status> Status;
  std::optional<base::TimePoint> StatusChangedFrom;
  std::optional<base::TimePoint> StatusChangedTo;

  static constexpr RecordInfo kInfo{"ProcessFilter", "ProcessFilter", "vesk.ProcessFilter", {21}};
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessFilter::ID>{"ID", "id"},
      Field<2, &ProcessFilter::TriggerEmitterID>{"TriggerEmitterID", "triggerEmitterID"},
      Field<3, &ProcessFilter::TriggerEnvelopeID>{"TriggerEnvelopeID", "triggerEnvelopeID"},
      Field<4, &ProcessFilter::PipelineID>{"PipelineID", "pipelineID"},
      Field<5, &ProcessFilter::EnvelopeID>{"EnvelopeID", "envelopeID"},
      Field<6, &ProcessFilter::Status>{"Status", "status", kOmitEmpty | kPacked},
      Field<7, &ProcessFilter::StatusChangedFrom>{"StatusChangedFrom", "statusChangedFrom",
                                                  kOmitEmpty},
      Field<8, &ProcessFilter::StatusChangedTo>{"StatusChangedTo", "statusChangedTo", kOmitEmpty},
  };
  VESK_API_MESSAGE(ProcessFilter)
  VESK_API_GETTER(ProcessFilter, Status)
  VESK_API_GETTER(ProcessFilter, StatusChangedFrom)
  VESK_API_GETTER(ProcessFilter, StatusChangedTo)
};

// The 22 records in schema order (their descriptor indexes 0 to 21).
using DataRecords =
    std::tuple<LogMessage, ConfigEntry, Account, Actor, CoreEvent, EnvelopeEvent,
               ProcessNodeReadyEvent, EmitterEnvelopeState, Event, EventPosition, EnvelopePosition,
               ProcessingContext, Envelope, EnvelopeFragmentAndPosition, EnvelopeAck,
               EnvelopeTarget, OutputRequest, PipelineInfo, LogEntry, PMProcess, Process,
               ProcessFilter>;

}  // namespace vesk::api

#endif  // VESK_API_RECORDS_H_
