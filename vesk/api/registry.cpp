/*
 * Keeps five name tables under one shared mutex and answers lookups for message types, enumeration
 * tables and file descriptors. Registry() builds the process-wide instance on its first call and
 * has RegisterSchema fill it, so a caller who gets the reference finds the tables complete.
 * Lookups hand out pointers and views instead of copies, so registered types and descriptor bytes
 * have to stay alive as long as anyone uses them.
 */
#include "vesk/api/registry.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_metrics.h"
#include "vesk/api/wire.h"

namespace vesk::api {

TypeRegistry::TypeRegistry(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

void TypeRegistry::RegisterType(const MessageType& type) {
  bool duplicate = false;
  {
    std::unique_lock lock(mu_);
    // emplace leaves an existing entry alone and reports false, so a taken name keeps its first
    // type.
    duplicate = !types_.emplace(std::string(type.FullName()), &type).second;
    // A rejected type gets no reverse entry; otherwise NameOf could return a name that FindType
    // resolves to a different type.
    if (!duplicate) names_.emplace(type.type, type.FullName());
  }
  // The lock is released by now because the mutex is not recursive: a log callback that looks
  // something up here would otherwise block on its own thread.
  if (duplicate && log_) {
    log_("proto: duplicate proto type registered: " + std::string(type.FullName()));
  }
}

void TypeRegistry::RegisterEnumValues(std::string_view name, EnumValueMap values) {
  std::unique_lock lock(mu_);
  // The throw leaves the first table in place, and unwinding releases the lock.
  if (!enum_values_.emplace(std::string(name), std::move(values)).second) {
    throw std::logic_error("proto: duplicate enum registered: " + std::string(name));
  }
}

void TypeRegistry::RegisterEnumNames(std::string_view name, EnumNameMap names) {
  std::unique_lock lock(mu_);
  if (!enum_names_.emplace(std::string(name), std::move(names)).second) {
    throw std::logic_error("proto: duplicate enum registered: " + std::string(name));
  }
}

void TypeRegistry::RegisterFile(std::string_view name, std::span<const uint8_t> descriptor) {
  std::unique_lock lock(mu_);
  files_.insert_or_assign(std::string(name), descriptor);
}

const MessageType* TypeRegistry::FindType(std::string_view full_name) const {
  std::shared_lock lock(mu_);
  auto it = types_.find(full_name);
  return it == types_.end() ? nullptr : it->second;
}

std::optional<std::string_view> TypeRegistry::NameOf(std::type_index type) const {
  std::shared_lock lock(mu_);
  auto it = names_.find(type);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

const EnumValueMap* TypeRegistry::EnumValues(std::string_view full_name) const {
  std::shared_lock lock(mu_);
  auto it = enum_values_.find(full_name);
  // The pointer stays valid after the lock is gone: map nodes do not move when others are
  // inserted, and a taken name throws instead of overwriting its table.
  return it == enum_values_.end() ? nullptr : &it->second;
}

const EnumNameMap* TypeRegistry::EnumNames(std::string_view full_name) const {
  std::shared_lock lock(mu_);
  auto it = enum_names_.find(full_name);
  return it == enum_names_.end() ? nullptr : &it->second;
}

std::optional<std::span<const uint8_t>> TypeRegistry::File(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  // Returned by value, since RegisterFile may overwrite the stored span later.
  return it->second;
}

void RegisterSchema(TypeRegistry& registry) {
  // The data records (paths 0 to 21), then the request and reply records in schema order (the
  // nested input after its parent: 25, then 25,0).
  RegisterTypes<DataRecords>(registry);
  RegisterTypes<RpcRecords>(registry);

  RegisterEnum<LogLevel>(registry);
  RegisterEnum<Account_Status>(registry);
  RegisterEnum<Account_Type>(registry);
  RegisterEnum<Account_CSROrigin>(registry);
  RegisterEnum<Actor_Kind>(registry);
  RegisterEnum<Actor_Status>(registry);
  RegisterEnum<EnvelopeEvent_Status>(registry);
  RegisterEnum<EnvelopeAck_ReceptionStatus>(registry);
  RegisterEnum<PipelineInfo_Status>(registry);
  RegisterEnum<PMProcess_Status>(registry);
  RegisterEnum<Process_Status>(registry);
  RegisterEnum<Registration_Status>(registry);
  RegisterEnum<ActorProcessingState_Status>(registry);

  registry.RegisterFile("vesk/vesk.proto", FileDescriptorVesk());
}

TypeRegistry& Registry() {
  static TypeRegistry registry(
      [](const std::string& line) { std::fputs((line + "\n").c_str(), stderr); });
  // A static initializer runs once even when threads race to it, so latecomers wait until the
  // schema is in. The lambda passes `registry` on directly, because calling Registry() from inside
  // would re-enter this initialization.
  static const bool filled = [] {
    // The shared decode errors exist before any record is read.
    (void)ErrIntOverflowVesk();
    (void)ErrInvalidLengthVesk();
    (void)ErrUnexpectedEOF();
    RegisterSchema(registry);
    return true;
  }();
  (void)filled;
  return registry;
}

void Init() {
  // The start-up order of the package: the RPC metric vectors are built and registered before
  // the message types.
  (void)BusMetrics(BusService::kDirector);
  (void)Registry();
}

}  // namespace vesk::api
