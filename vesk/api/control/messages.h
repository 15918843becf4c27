// The messages of the daemon's administration services ("vesk/control.proto", package
// "vesk.control"): 24 top-level messages, the nested chunk OctetStreamList_Chunk (registered as
// "vesk.control.OctetStreamList.Chunk", named "Chunk" in decode errors) and the enumeration
// ProcessControlRequest_Command.
//
// They are built on the bus records' engine (vesk/api/message.h) and have the same operations:
// Size, MarshalTo, Marshal, Unmarshal (the binary form: identifiers, sub-records and time points
// always written, other single fields only when not zero, lists one entry per element), Reset,
// == / Equal / VerboseEqual (fields in declaration order; absent and empty lists are equal),
// String (the short form "&TaskProgress{Message:done,...}", fields in number order; the bus
// records held show as "vesk.Account{...}"), LiteralString (the literal form
// "&control.TaskProgress{Message: \"done\",\n...}", fields in declaration order), the JSON form
// (keys = schema names, in declaration order; the command as a number, LogLevel and
// PMProcess_Status as names; an absent list that is not omitted is null, an empty one []),
// Descriptor (the control descriptor and the message's index path) and one getter per field that
// is not an identifier. The API key of an Account held here is masked in every text form.
//
// Every list is a List: it tells a list never set from an empty one (see List in message.h).
// Decoding errors carry this schema's own overflow and length values (ErrIntOverflowControl,
// ErrInvalidLengthControl; same texts as the bus schema's, told apart by identity); a bus
// record held inside reports its own.
//
// ProcessExportRequest is the one message whose declaration order differs from its numbers:
// ExportJobs (8) is declared third and EnvelopeSizeLimit (3) sixth.
//
// Decoding appends one whole record per list entry, also for an empty entry: two bytes (0a 00)
// in an ActorReply make a zero Actor of about a hundred bytes. Replies come from the daemon, and
// the transport's payload limit (1 MB by default) bounds the growth.
//
// Messages carry no lock: concurrent reads are fine, any change must be exclusive.

#ifndef VESK_API_CONTROL_MESSAGES_H_
#define VESK_API_CONTROL_MESSAGES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/time_point.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"
#include "vesk/api/message.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"
#include "vesk/api/wire.h"

namespace vesk::api::control {

// "proto: integer overflow" and "proto: negative length found during unmarshaling", as returned
// by the decoders of this schema (distinct values from the bus schema's).
const base::Error& ErrIntOverflowControl();
const base::Error& ErrInvalidLengthControl();
inline constexpr WireErrors kControlErrors{&ErrIntOverflowControl, &ErrInvalidLengthControl};

// The gzip-compressed FileDescriptorProto of "vesk/control.proto".
std::span<const uint8_t> FileDescriptorControl();

// The number of bytes of the one field whose key starts at data[0] (see SkipField).
inline base::Result<int64_t> skipControl(std::span<const uint8_t> data) {
  return SkipField(data, kControlErrors);
}
// The varint writer and length of the binary form (the same for every schema).
inline size_t encodeVarintControl(std::span<uint8_t> buf, size_t offset, uint64_t v) {
  return encodeVarintVesk(buf, offset, v);
}
constexpr int sovControl(uint64_t v) { return sovVesk(v); }

// What a process is told to do (path 19, 0). Numbers without a name are carried unchanged.
enum class ProcessControlRequest_Command : int32_t { NONE = 0, PAUSE = 1, RESUME = 2, CANCEL = 3 };

}  // namespace vesk::api::control

namespace vesk::api {

template <>
struct EnumTraits<control::ProcessControlRequest_Command> {
  static constexpr std::string_view kName = "ProcessControlRequest_Command";
  static constexpr std::string_view kFullName = "vesk.control.ProcessControlRequest_Command";
  static constexpr auto kPath = std::to_array<int>({19, 0});
  static constexpr bool kTextForm = false;  // a number in JSON
  static constexpr auto kValues =
      std::to_array<EnumValueName>({{0, "NONE"}, {1, "PAUSE"}, {2, "RESUME"}, {3, "CANCEL"}});
  static constexpr auto kDescriptor = &control::FileDescriptorControl;
};

}  // namespace vesk::api

// %v and %s print the name, %d and %#v the number.
template <>
struct base::Formatter<vesk::api::control::ProcessControlRequest_Command>
    : vesk::api::EnumFormatter<vesk::api::control::ProcessControlRequest_Command> {};

namespace vesk::api::control {

// The name of the command, or its decimal number ("4", "-1").
inline std::string String(ProcessControlRequest_Command c) { return api::String(c); }

// The RecordInfo of a control message: its code name, the name in decode errors, its
// registered name and its index path.
constexpr RecordInfo ControlInfo(std::string_view name, std::string_view schema_name,
                                 std::string_view full_name, std::array<int, 2> path,
                                 int path_length = 1) {
  return RecordInfo{
      name,           schema_name, full_name, path, path_length, "control", &FileDescriptorControl,
      &kControlErrors};
}

// One chunk of an exported stream (path 0, 0).
struct OctetStreamList_Chunk {
  Item Data;
  int64_t Index = 0;

  static constexpr RecordInfo kInfo = ControlInfo("OctetStreamList_Chunk", "Chunk",
                                                  "vesk.control.OctetStreamList.Chunk", {0, 0}, 2);
  static constexpr auto kFields = std::tuple{
      Field<1, &OctetStreamList_Chunk::Data>{"Data", "data", kOmitEmpty},
      Field<2, &OctetStreamList_Chunk::Index>{"Index", "index", kOmitEmpty},
  };
  VESK_API_MESSAGE(OctetStreamList_Chunk)
  VESK_API_GETTER(OctetStreamList_Chunk, Data)
  VESK_API_GETTER(OctetStreamList_Chunk, Index)
};

// One message of an exported stream (path 0).
struct OctetStreamList {
  List<OctetStreamList_Chunk> Chunks;
  int64_t Progression = 0;
  int64_t MaxProgression = 0;

  static constexpr RecordInfo kInfo =
      ControlInfo("OctetStreamList", "OctetStreamList", "vesk.control.OctetStreamList", {0});
  static constexpr auto kFields = std::tuple{
      Field<1, &OctetStreamList::Chunks>{"Chunks", "chunks"},
      Field<2, &OctetStreamList::Progression>{"Progression", "progression", kOmitEmpty},
      Field<3, &OctetStreamList::MaxProgression>{"MaxProgression", "maxProgression", kOmitEmpty},
  };
  VESK_API_MESSAGE(OctetStreamList)
  VESK_API_GETTER(OctetStreamList, Chunks)
  VESK_API_GETTER(OctetStreamList, Progression)
  VESK_API_GETTER(OctetStreamList, MaxProgression)
};

// Path 1. No fields: its binary form is empty.
struct AccountListRequest {
  static constexpr RecordInfo kInfo = ControlInfo("AccountListRequest", "AccountListRequest",
                                                  "vesk.control.AccountListRequest", {1});
  static constexpr auto kFields = std::tuple{};
  VESK_API_MESSAGE(AccountListRequest)
};

// Path 2.
struct AccountListReply {
  List<Account> AccountList;

  static constexpr RecordInfo kInfo =
      ControlInfo("AccountListReply", "AccountListReply", "vesk.control.AccountListReply", {2});
  static constexpr auto kFields = std::tuple{
      Field<1, &AccountListReply::AccountList>{"AccountList", "accountList", kQualified},
  };
  VESK_API_MESSAGE(AccountListReply)
  VESK_API_GETTER(AccountListReply, AccountList)
};

// Path 3.
struct AccountUpdateRequest {
  api::Account Account;
  base::TimePoint Expire;

  static constexpr RecordInfo kInfo = ControlInfo("AccountUpdateRequest", "AccountUpdateRequest",
                                                  "vesk.control.AccountUpdateRequest", {3});
  static constexpr auto kFields = std::tuple{
      Field<1, &AccountUpdateRequest::Account>{"Account", "account", kQualified},
      Field<2, &AccountUpdateRequest::Expire>{"Expire", "expire"},
  };
  VESK_API_MESSAGE(AccountUpdateRequest)
  VESK_API_GETTER(AccountUpdateRequest, Account)
  VESK_API_GETTER(AccountUpdateRequest, Expire)
};

// Path 4.
struct AccountIDRequest {
  UUID AccountID;

  static constexpr RecordInfo kInfo =
      ControlInfo("AccountIDRequest", "AccountIDRequest", "vesk.control.AccountIDRequest", {4});
  static constexpr auto kFields = std::tuple{
      Field<1, &AccountIDRequest::AccountID>{"AccountID", "accountID"},
  };
  VESK_API_MESSAGE(AccountIDRequest)
};

// Path 5.
struct ActorRequest {
  List<Actor> ActorList;

  static constexpr RecordInfo kInfo =
      ControlInfo("ActorRequest", "ActorRequest", "vesk.control.ActorRequest", {5});
  static constexpr auto kFields = std::tuple{
      Field<1, &ActorRequest::ActorList>{"ActorList", "actorList", kQualified},
  };
  VESK_API_MESSAGE(ActorRequest)
  VESK_API_GETTER(ActorRequest, ActorList)
};

// Path 6.
struct ActorReply {
  List<Actor> ActorList;

  static constexpr RecordInfo kInfo =
      ControlInfo("ActorReply", "ActorReply", "vesk.control.ActorReply", {6});
  static constexpr auto kFields = std::tuple{
      Field<1, &ActorReply::ActorList>{"ActorList", "actorList", kQualified},
  };
  VESK_API_MESSAGE(ActorReply)
  VESK_API_GETTER(ActorReply, ActorList)
};

// Path 7.
struct PipelineQueryRequest {
  std::string Name;

  static constexpr RecordInfo kInfo = ControlInfo("PipelineQueryRequest", "PipelineQueryRequest",
                                                  "vesk.control.PipelineQueryRequest", {7});
  static constexpr auto kFields = std::tuple{
      Field<1, &PipelineQueryRequest::Name>{"Name", "name", kOmitEmpty},
  };
  VESK_API_MESSAGE(PipelineQueryRequest)
  VESK_API_GETTER(PipelineQueryRequest, Name)
};

// Path 8.
struct PipelineQueryReply {
  List<PipelineInfo> PipelineList;

  static constexpr RecordInfo kInfo = ControlInfo("PipelineQueryReply", "PipelineQueryReply",
                                                  "vesk.control.PipelineQueryReply", {8});
  static constexpr auto kFields = std::tuple{
      Field<1, &PipelineQueryReply::PipelineList>{"PipelineList", "pipelineList", kQualified},
  };
  VESK_API_MESSAGE(PipelineQueryReply)
  VESK_API_GETTER(PipelineQueryReply, PipelineList)
};

// Path 9.
struct PipelineSaveRequest {
  PipelineInfo Info;
  std::string Graph;

  static constexpr RecordInfo kInfo = ControlInfo("PipelineSaveRequest", "PipelineSaveRequest",
                                                  "vesk.control.PipelineSaveRequest", {9});
  static constexpr auto kFields = std::tuple{
      Field<1, &PipelineSaveRequest::Info>{"Info", "info", kQualified},
      Field<2, &PipelineSaveRequest::Graph>{"Graph", "graph", kOmitEmpty},
  };
  VESK_API_MESSAGE(PipelineSaveRequest)
  VESK_API_GETTER(PipelineSaveRequest, Info)
  VESK_API_GETTER(PipelineSaveRequest, Graph)
};

// Path 10.
struct PipelineSaveReply {
  PipelineInfo Info;
  std::string Graph;
  bool IsValid = false;
  List<std::string> ValidationMessages;

  static constexpr RecordInfo kInfo =
      ControlInfo("PipelineSaveReply", "PipelineSaveReply", "vesk.control.PipelineSaveReply", {10});
  static constexpr auto kFields = std::tuple{
      Field<1, &PipelineSaveReply::Info>{"Info", "info", kQualified},
      Field<2, &PipelineSaveReply::Graph>{"Graph", "graph", kOmitEmpty},
      Field<3, &PipelineSaveReply::IsValid>{"IsValid", "isValid", kOmitEmpty},
      Field<4, &PipelineSaveReply::ValidationMessages>{"ValidationMessages", "validationMessages",
                                                       kOmitEmpty},
  };
  VESK_API_MESSAGE(PipelineSaveReply)
  VESK_API_GETTER(PipelineSaveReply, Info)
  VESK_API_GETTER(PipelineSaveReply, Graph)
  VESK_API_GETTER(PipelineSaveReply, IsValid)
  VESK_API_GETTER(PipelineSaveReply, ValidationMessages)
};

// Path 11. There is no field 3.
struct PipelineSetStatusReply {
  PipelineInfo Info;
  bool IsValid = false;
  List<std::string> ValidationMessages;

  static constexpr RecordInfo kInfo =
      ControlInfo("PipelineSetStatusReply", "PipelineSetStatusReply",
                  "vesk.control.PipelineSetStatusReply", {11});
  static constexpr auto kFields = std::tuple{
      Field<1, &PipelineSetStatusReply::Info>{"Info", "info", kQualified},
      Field<2, &PipelineSetStatusReply::IsValid>{"IsValid", "isValid", kOmitEmpty},
      Field<4, &PipelineSetStatusReply::ValidationMessages>{"ValidationMessages",
                                                            "validationMessages", kOmitEmpty},
  };
  VESK_API_MESSAGE(PipelineSetStatusReply)
  VESK_API_GETTER(PipelineSetStatusReply, Info)
  VESK_API_GETTER(PipelineSetStatusReply, IsValid)
  VESK_API_GETTER(PipelineSetStatusReply, ValidationMessages)
};

// Path 12.
struct LogsPurgeRequest {
  base::TimePoint Before;

  static constexpr RecordInfo kInfo =
      ControlInfo("LogsPurgeRequest", "LogsPurgeRequest", "vesk.control.LogsPurgeRequest", {12});
  static constexpr auto kFields = std::tuple{
      Field<1, &LogsPurgeRequest::Before>{"Before", "before"},
  };
  VESK_API_MESSAGE(LogsPurgeRequest)
  VESK_API_GETTER(LogsPurgeRequest, Before)
};

// Path 13.
struct LogsPurgeReply {
  int64_t Count = 0;

  static constexpr RecordInfo kInfo =
      ControlInfo("LogsPurgeReply", "LogsPurgeReply", "vesk.control.LogsPurgeReply", {13});
  static constexpr auto kFields = std::tuple{
      Field<1, &LogsPurgeReply::Count>{"Count", "count", kOmitEmpty},
  };
  VESK_API_MESSAGE(LogsPurgeReply)
  VESK_API_GETTER(LogsPurgeReply, Count)
};

// Path 14.
struct PMProcessQueryRequest {
  LogLevel Level = LogLevel::NOTICE;
  bool IncludeClosed = false;
  List<UUID> ProcessIDs;
  bool ReturnLogs = false;

  static constexpr RecordInfo kInfo = ControlInfo("PMProcessQueryRequest", "PMProcessQueryRequest",
                                                  "vesk.control.PMProcessQueryRequest", {14});
  static constexpr auto kFields = std::tuple{
      Field<1, &PMProcessQueryRequest::Level>{"Level", "level", kOmitEmpty},
      Field<2, &PMProcessQueryRequest::IncludeClosed>{"IncludeClosed", "includeClosed", kOmitEmpty},
      Field<3, &PMProcessQueryRequest::ProcessIDs>{"ProcessIDs", "processIDs"},
      Field<4, &PMProcessQueryRequest::ReturnLogs>{"ReturnLogs", "returnLogs", kOmitEmpty},
  };
  VESK_API_MESSAGE(PMProcessQueryRequest)
  VESK_API_GETTER(PMProcessQueryRequest, Level)
  VESK_API_GETTER(PMProcessQueryRequest, IncludeClosed)
  VESK_API_GETTER(PMProcessQueryRequest, ReturnLogs)
};

// Path 15.
struct PMProcessQueryReply {
  List<PMProcess> PMProcessList;

  static constexpr RecordInfo kInfo = ControlInfo("PMProcessQueryReply", "PMProcessQueryReply",
                                                  "vesk.control.PMProcessQueryReply", {15});
  static constexpr auto kFields = std::tuple{
      Field<1, &PMProcessQueryReply::PMProcessList>{"PMProcessList", "pMProcessList", kQualified},
  };
  VESK_API_MESSAGE(PMProcessQueryReply)
  VESK_API_GETTER(PMProcessQueryReply, PMProcessList)
};

// Path 16.
struct PMProcessSetStatusRequest {
  UUID ProcessID;
  PMProcess_Status Status = PMProcess_Status::DEFAULT;
  std::string Comment;

  static constexpr RecordInfo kInfo =
      ControlInfo("PMProcessSetStatusRequest", "PMProcessSetStatusRequest",
                  "vesk.control.PMProcessSetStatusRequest", {16});
  static constexpr auto kFields = std::tuple{
      Field<1, &PMProcessSetStatusRequest::ProcessID>{"ProcessID", "processID"},
      Field<2, &PMProcessSetStatusRequest::Status>{"Status", "status", kOmitEmpty},
      Field<3, &PMProcessSetStatusRequest::Comment>{"Comment", "comment", kOmitEmpty},
  };
  VESK_API_MESSAGE(PMProcessSetStatusRequest)
  VESK_API_GETTER(PMProcessSetStatusRequest, Status)
  VESK_API_GETTER(PMProcessSetStatusRequest, Comment)
};

// Path 17.
struct ProcessQueryRequest {
  ProcessFilter Filter;

  static constexpr RecordInfo kInfo = ControlInfo("ProcessQueryRequest", "ProcessQueryRequest",
                                                  "vesk.control.ProcessQueryRequest", {17});
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessQueryRequest::Filter>{"Filter", "filter", kQualified},
  };
  VESK_API_MESSAGE(ProcessQueryRequest)
  VESK_API_GETTER(ProcessQueryRequest, Filter)
};

// Path 18.
struct ProcessQueryReply {
  List<Process> ProcessList;

  static constexpr RecordInfo kInfo =
      ControlInfo("ProcessQueryReply", "ProcessQueryReply", "vesk.control.ProcessQueryReply", {18});
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessQueryReply::ProcessList>{"ProcessList", "processList", kQualified},
  };
  VESK_API_MESSAGE(ProcessQueryReply)
  VESK_API_GETTER(ProcessQueryReply, ProcessList)
};

// Path 19.
struct ProcessControlRequest {
  UUID ProcessID;
  ProcessControlRequest_Command Command = ProcessControlRequest_Command::NONE;

  static constexpr RecordInfo kInfo = ControlInfo("ProcessControlRequest", "ProcessControlRequest",
                                                  "vesk.control.ProcessControlRequest", {19});
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessControlRequest::ProcessID>{"ProcessID", "processID"},
      Field<2, &ProcessControlRequest::Command>{"Command", "command", kOmitEmpty},
  };
  VESK_API_MESSAGE(ProcessControlRequest)
  VESK_API_GETTER(ProcessControlRequest, Command)
};

// Path 20. ExportJobs (8) is declared third, EnvelopeSizeLimit (3) sixth.
struct ProcessExportRequest {
  List<UUID> ProcessIDs;
  bool ExportEnvelope = false;
  bool ExportJobs = false;
  bool ExportLogs = false;
  bool ExportProcessLogs = false;
  int64_t EnvelopeSizeLimit = 0;
  api::LogLevel LogLevel = api::LogLevel::NOTICE;
  bool ExportFull = false;

  static constexpr RecordInfo kInfo = ControlInfo("ProcessExportRequest", "ProcessExportRequest",
                                                  "vesk.control.ProcessExportRequest", {20});
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessExportRequest::ProcessIDs>{"ProcessIDs", "processIDs"},
      Field<2, &ProcessExportRequest::ExportEnvelope>{"ExportEnvelope", "exportEnvelope",
                                                      kOmitEmpty},
      Field<8, &ProcessExportRequest::ExportJobs>{"ExportJobs", "exportJobs", kOmitEmpty},
      Field<4, &ProcessExportRequest::ExportLogs>{"ExportLogs", "exportLogs", kOmitEmpty},
      Field<5, &ProcessExportRequest::ExportProcessLogs>{"ExportProcessLogs", "exportProcessLogs",
                                                         kOmitEmpty},
      Field<3, &ProcessExportRequest::EnvelopeSizeLimit>{"EnvelopeSizeLimit", "envelopeSizeLimit",
                                                         kOmitEmpty},
      Field<6, &ProcessExportRequest::LogLevel>{"LogLevel", "logLevel", kOmitEmpty},
      Field<7, &ProcessExportRequest::ExportFull>{"ExportFull", "exportFull", kOmitEmpty},
  };
  VESK_API_MESSAGE(ProcessExportRequest)
  VESK_API_GETTER(ProcessExportRequest, ExportEnvelope)
  VESK_API_GETTER(ProcessExportRequest, ExportJobs)
  VESK_API_GETTER(ProcessExportRequest, ExportLogs)
  VESK_API_GETTER(ProcessExportRequest, ExportProcessLogs)
  VESK_API_GETTER(ProcessExportRequest, EnvelopeSizeLimit)
  VESK_API_GETTER(ProcessExportRequest, LogLevel)
  VESK_API_GETTER(ProcessExportRequest, ExportFull)
};

// Path 21.
struct ProcessExportReply {
  List<std::string> ProcessList;

  static constexpr RecordInfo kInfo = ControlInfo("ProcessExportReply", "ProcessExportReply",
                                                  "vesk.control.ProcessExportReply", {21});
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessExportReply::ProcessList>{"ProcessList", "processList", kOmitEmpty},
  };
  VESK_API_MESSAGE(ProcessExportReply)
  VESK_API_GETTER(ProcessExportReply, ProcessList)
};

// Path 22.
struct ProcessPurgeRequest {
  List<UUID> ProcessIDs;

  static constexpr RecordInfo kInfo = ControlInfo("ProcessPurgeRequest", "ProcessPurgeRequest",
                                                  "vesk.control.ProcessPurgeRequest", {22});
  static constexpr auto kFields = std::tuple{
      Field<1, &ProcessPurgeRequest::ProcessIDs>{"ProcessIDs", "processIDs"},
  };
  VESK_API_MESSAGE(ProcessPurgeRequest)
};

// Path 23.
struct TaskProgress {
  std::string Message;
  uint32_t Progression = 0;
  uint32_t MaxProgression = 0;

  static constexpr RecordInfo kInfo =
      ControlInfo("TaskProgress", "TaskProgress", "vesk.control.TaskProgress", {23});
  static constexpr auto kFields = std::tuple{
      Field<1, &TaskProgress::Message>{"Message", "message", kOmitEmpty},
      Field<2, &TaskProgress::Progression>{"Progression", "progression", kOmitEmpty},
      Field<3, &TaskProgress::MaxProgression>{"MaxProgression", "maxProgression", kOmitEmpty},
  };
  VESK_API_MESSAGE(TaskProgress)
  VESK_API_GETTER(TaskProgress, Message)
  VESK_API_GETTER(TaskProgress, Progression)
  VESK_API_GETTER(TaskProgress, MaxProgression)
};

// The 25 messages in registration order (the chunk right after its parent).
using ControlMessages =
    std::tuple<OctetStreamList, OctetStreamList_Chunk, AccountListRequest, AccountListReply,
               AccountUpdateRequest, AccountIDRequest, ActorRequest, ActorReply,
               PipelineQueryRequest, PipelineQueryReply, PipelineSaveRequest, PipelineSaveReply,
               PipelineSetStatusReply, LogsPurgeRequest, LogsPurgeReply, PMProcessQueryRequest,
               PMProcessQueryReply, PMProcessSetStatusRequest, ProcessQueryRequest,
               ProcessQueryReply, ProcessControlRequest, ProcessExportRequest, ProcessExportReply,
               ProcessPurgeRequest, TaskProgress>;

}  // namespace vesk::api::control

#endif  // VESK_API_CONTROL_MESSAGES_H_
