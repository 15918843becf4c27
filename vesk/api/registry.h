// The registries of the bus schema: message types by full name (and the name of each type),
// enumerations by full name with their name-to-value and value-to-name tables, and compressed
// schema descriptors by file name.
//
// Names: "vesk." and the type name; a nested message keeps the dot
// ("vesk.ActorProcessRequest.Input" for ActorProcessRequest_Input) while a nested enumeration
// keeps its underscore ("vesk.Actor_Kind").
//
// Duplicates: a message name registered again is logged ("proto: duplicate proto type
// registered: <name>") and the first entry kept; an enumeration name registered again in either
// table is a programming error and throws std::logic_error("proto: duplicate enum registered:
// <name>"); a file registered again replaces the earlier descriptor.
//
// Registry() is the process-wide instance. It is filled on first use, in the start-up order
// of the package: the decode error values are made, then the 33 message types are registered
// in schema order, then the 13 enumerations, then the descriptor of "vesk/vesk.proto". Init()
// forces that from main before any thread starts. A TypeRegistry is safe for concurrent use:
// lookups share a lock, registrations take it alone, and the log is written outside it.

#ifndef VESK_API_REGISTRY_H_
#define VESK_API_REGISTRY_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "vesk/api/message.h"

namespace vesk::api {

// A registered message type: its names and path, and its operations on type-erased records.
struct MessageType {
  const RecordInfo* info;
  std::type_index type;
  std::shared_ptr<void> (*make)();  // a new zero record
  std::string (*string)(const void* m);
  base::Result<std::vector<uint8_t>> (*marshal)(const void* m);
  base::Error (*unmarshal)(void* m, std::span<const uint8_t> data);
  base::Result<std::string> (*marshal_json)(const void* m);
  base::Error (*unmarshal_json)(void* m, std::string_view json);

  std::string_view FullName() const { return info->full_name; }
};

// The one MessageType of record type T.
template <Message T>
const MessageType& MessageTypeOf() {
  static const MessageType type{
      &T::kInfo,
      typeid(T),
      []() -> std::shared_ptr<void> { return std::make_shared<T>(); },
      [](const void* m) { return static_cast<const T*>(m)->String(); },
      [](const void* m) { return static_cast<const T*>(m)->Marshal(); },
      [](void* m, std::span<const uint8_t> data) { return static_cast<T*>(m)->Unmarshal(data); },
      [](const void* m) { return static_cast<const T*>(m)->MarshalJSON(); },
      [](void* m, std::string_view json) { return static_cast<T*>(m)->UnmarshalJSON(json); },
  };
  return type;
}

using EnumValueMap = std::map<std::string, int32_t, std::less<>>;  // name -> value
using EnumNameMap = std::map<int32_t, std::string>;                // value -> name

class TypeRegistry {
 public:
  // `log` receives the registry's log lines (duplicate message names).
  explicit TypeRegistry(std::function<void(const std::string&)> log);
  TypeRegistry(const TypeRegistry&) = delete;
  TypeRegistry& operator=(const TypeRegistry&) = delete;

  // `type` must outlive the registry (MessageTypeOf gives such).
  void RegisterType(const MessageType& type);
  void RegisterEnumValues(std::string_view name, EnumValueMap values);
  void RegisterEnumNames(std::string_view name, EnumNameMap names);
  // The bytes are not copied: they must outlive the registry.
  void RegisterFile(std::string_view name, std::span<const uint8_t> descriptor);

  // Null when the name is not registered.
  const MessageType* FindType(std::string_view full_name) const;
  // The full name a C++ record type is registered under.
  std::optional<std::string_view> NameOf(std::type_index type) const;
  template <Message T>
  std::optional<std::string_view> NameOf() const {
    return NameOf(std::type_index(typeid(T)));
  }
  // The tables of an enumeration (null when not registered); they never change once there.
  const EnumValueMap* EnumValues(std::string_view full_name) const;
  const EnumNameMap* EnumNames(std::string_view full_name) const;
  std::optional<std::span<const uint8_t>> File(std::string_view name) const;

 private:
  std::function<void(const std::string&)> log_;
  mutable std::shared_mutex mu_;
  std::map<std::string, const MessageType*, std::less<>> types_;
  std::map<std::type_index, std::string_view> names_;
  std::map<std::string, EnumValueMap, std::less<>> enum_values_;
  std::map<std::string, EnumNameMap, std::less<>> enum_names_;
  std::map<std::string, std::span<const uint8_t>, std::less<>> files_;
};

// Registers each record type of the tuple type Records, in order.
template <class Records>
void RegisterTypes(TypeRegistry& registry) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (registry.RegisterType(MessageTypeOf<std::tuple_element_t<I, Records>>()), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Records>>{});
}

// The two tables of enumeration E.
template <SchemaEnum E>
EnumValueMap EnumValueMapOf() {
  EnumValueMap values;
  for (const auto& vn : EnumTraits<E>::kValues) values.emplace(std::string(vn.name), vn.value);
  return values;
}
template <SchemaEnum E>
EnumNameMap EnumNameMapOf() {
  EnumNameMap names;
  for (const auto& vn : EnumTraits<E>::kValues) names.emplace(vn.value, std::string(vn.name));
  return names;
}

// Registers both tables of enumeration E under its full name: the value table, then the name
// table.
template <SchemaEnum E>
void RegisterEnum(TypeRegistry& registry) {
  registry.RegisterEnumValues(EnumTraits<E>::kFullName, EnumValueMapOf<E>());
  registry.RegisterEnumNames(EnumTraits<E>::kFullName, EnumNameMapOf<E>());
}

// Registers the schema of "vesk/vesk.proto": the 33 message types in schema order, the 13
// enumerations, then the descriptor.
void RegisterSchema(TypeRegistry& registry);

// The process-wide registry, filled with the schema on first use; its log goes to standard
// error.
TypeRegistry& Registry();

// Makes the package ready: the RPC metrics (rpc_metrics.h), the shared values and the
// process-wide registry. Calling it again does nothing.
void Init();

}  // namespace vesk::api

#endif  // VESK_API_REGISTRY_H_
