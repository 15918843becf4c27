// The message, enumeration and file registries, the descriptor paths, and the contents of the
// embedded compressed descriptor.

#include "vesk/api/registry.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vesk/api/detail/oracle.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"

namespace vesk::api {
namespace {

namespace pb = google::protobuf;

TEST(RegistryTest, Lookups) {
  const TypeRegistry& r = Registry();
  const MessageType* input = r.FindType("vesk.ActorProcessRequest.Input");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->type, std::type_index(typeid(ActorProcessRequest_Input)));
  // The C++ spelling with an underscore is not a registered name for a nested message; line up
  // with the enumeration check further down, where the dotted form is the one that fails.
  EXPECT_EQ(r.FindType("vesk.ActorProcessRequest_Input"), nullptr);
  EXPECT_EQ(r.NameOf<ActorProcessRequest_Input>(), "vesk.ActorProcessRequest.Input");
  EXPECT_EQ(r.NameOf<Actor>(), "vesk.Actor");
  // A type that was never registered gives nullopt, not an empty name.
  EXPECT_EQ(r.NameOf(typeid(std::string)), std::nullopt);

  ASSERT_NE(r.EnumValues("vesk.Actor_Kind"), nullptr);
  EXPECT_EQ(*r.EnumValues("vesk.Actor_Kind"),
            (EnumValueMap{{"CONSUMER", 0}, {"EMITTER", 1}, {"WORKER", 2}}));
  // The values jump from 1 to 3, so the table has to be searched by key; its size, 5, is not the
  // highest value plus one.
  EXPECT_EQ(*r.EnumNames("vesk.EnvelopeEvent_Status"),
            (EnumNameMap{
                {0, "UNKNOWN"}, {1, "RECEIVING"}, {3, "COMPLETE"}, {4, "ERROR"}, {5, "STALLED"}}));
  EXPECT_EQ(r.EnumValues("vesk.Actor.Kind"), nullptr);
  EXPECT_NE(r.EnumNames("vesk.LogLevel"), nullptr);

  auto file = r.File("vesk/vesk.proto");
  ASSERT_TRUE(file.has_value());
  // Compares addresses: the registry hands back the very bytes it was given, not a copy.
  EXPECT_EQ(file->data(), FileDescriptorVesk().data());

  // Every record is reachable by its name, and the erased operations work on it.
  size_t count = 0;
  // The pointer argument serves only to deduce T. A failed ASSERT returns from this lambda alone,
  // before the increment, so the total checked below also shows a type that was not found.
  auto check = [&]<class T>(T*) {
    const MessageType* t = r.FindType(T::kInfo.full_name);
    ASSERT_NE(t, nullptr) << T::kInfo.full_name;
    EXPECT_EQ(t->info, &T::kInfo);
    ++count;
  };
  std::apply([&](auto... m) { (check(&m), ...); }, DataRecords{});
  std::apply([&](auto... m) { (check(&m), ...); }, RpcRecords{});
  EXPECT_EQ(count, 33u);

  const MessageType* actor = r.FindType("vesk.Actor");
  std::shared_ptr<void> m = actor->make();
  // An error tests true, so ASSERT_FALSE demands that the parse succeeded. The shared_ptr<void>
  // came from make_shared<Actor>, so it still destroys an Actor.
  ASSERT_FALSE(actor->unmarshal_json(m.get(), R"({"name":"n"})"));
  EXPECT_EQ(static_cast<Actor*>(m.get())->Name, "n");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(actor->string(m.get()).rfind("&Actor{ID:", 0), 0u);
  auto bytes = actor->marshal(m.get());
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), static_cast<Actor*>(m.get())->Size());
}

TEST(RegistryTest, Duplicates) {
  std::vector<std::string> log;
  // A separate registry keeps the deliberate duplicates out of the process-wide one. The callback
  // writes to `log` by reference, so the vector is declared first and outlives it.
  TypeRegistry r([&](const std::string& line) { log.push_back(line); });
  RegisterSchema(r);
  EXPECT_TRUE(log.empty());

  // A second type under a taken name is logged and the first entry kept.
  MessageType impostor = MessageTypeOf<Account>();
  // FullName() reads the name through `info`, so this copy of Account's entry now claims
  // "vesk.Actor" while its type and operations remain Account's.
  impostor.info = &Actor::kInfo;
  // The registry stores a pointer only for an accepted type, so refusing this one leaves nothing
  // pointing at the local object.
  r.RegisterType(impostor);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "proto: duplicate proto type registered: vesk.Actor");
  EXPECT_EQ(r.FindType("vesk.Actor"), &MessageTypeOf<Actor>());

  // A second enumeration under a taken name stops: registering the schema again logs its 33
  // message names and then throws at the first enumeration.
  log.clear();
  try {
    // Message types come first and merely log, so all 33 are reported before LogLevel, the first
    // enumeration, throws and ends the call.
    RegisterSchema(r);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "proto: duplicate enum registered: vesk.LogLevel");
  }
  ASSERT_EQ(log.size(), 33u);
  EXPECT_EQ(log.front(), "proto: duplicate proto type registered: vesk.LogMessage");
  EXPECT_EQ(log.back(), "proto: duplicate proto type registered: vesk.SurveyRequest");
  // Called directly because RegisterEnum registers the value table first and would throw there,
  // leaving the check in the name table unexercised.
  EXPECT_THROW(r.RegisterEnumNames("vesk.Actor_Kind", {}), std::logic_error);

  // A file registered again replaces the earlier descriptor.
  static const uint8_t other[] = {1, 2, 3};
  // The array is static because the registry keeps a span onto it, not the bytes.
  r.RegisterFile("vesk/vesk.proto", other);
  EXPECT_EQ(r.File("vesk/vesk.proto")->data(), other);
}

TEST(RegistryTest, DescriptorPaths) {
  const auto shared = FileDescriptorVesk();
  // Every descriptor must point at the one shared byte block, with the same address and size; only
  // the path tells the types apart.
  auto expect = [&](const std::pair<std::span<const uint8_t>, std::vector<int>>& d,
                    std::vector<int> path) {
    EXPECT_EQ(d.first.data(), shared.data());
    EXPECT_EQ(d.first.size(), shared.size());
    EXPECT_EQ(d.second, path);
  };
  expect(LogMessage::Descriptor(), {0});
  expect(Actor::Descriptor(), {3});
  expect(CoreEvent::Descriptor(), {4});
  expect(Event::Descriptor(), {8});
  expect(OutputRequest::Descriptor(), {16});
  expect(ProcessFilter::Descriptor(), {21});
  expect(ActorProcessRequest_Input::Descriptor(), {25, 0});
  expect(SurveyRequest::Descriptor(), {31});
  // Read the path from the outside in: message 2 is Account, and enumeration 2 inside it is
  // CSROrigin. A file-level enumeration has a single index, and since messages and enumerations
  // are numbered separately, LogLevel and LogMessage both have {0}.
  expect(EnumDescriptor(Account_CSROrigin::AUTHACCOUNT), {2, 2});
  expect(EnumDescriptor(LogLevel::ERROR), {0});
  expect(EnumDescriptor<ActorProcessingState_Status>(), {26, 0});
}

TEST(RegistryTest, EmbeddedDescriptor) {
  const auto gz = FileDescriptorVesk();
  // A gzip header takes at least 10 bytes; the ASSERT ends the test before a shorter span is
  // indexed.
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(gz[0], 0x1f);  // gzip magic
  EXPECT_EQ(gz[1], 0x8b);
  pb::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(detail::Gunzip(gz)));

  EXPECT_EQ(file.name(), "vesk/vesk.proto");
  EXPECT_EQ(file.package(), "vesk");
  EXPECT_EQ(file.syntax(), "proto3");
  ASSERT_EQ(file.dependency_size(), 3);
  EXPECT_EQ(file.dependency(0), "vesk/generator.proto");
  EXPECT_EQ(file.dependency(1), "google/protobuf/timestamp.proto");
  EXPECT_EQ(file.dependency(2), "nrpc/nrpc.proto");
  EXPECT_FALSE(file.has_source_code_info());

  // The 32 top-level messages in path order, the input nested in message 25.
  std::vector<std::string> names;
  // The lambda takes the records by value so that decltype(m) is a plain record type and ::kInfo
  // can be named on it.
  std::apply([&](auto... m) { (names.push_back(std::string(decltype(m)::kInfo.name)), ...); },
             DataRecords{});
  std::apply([&](auto... m) { (names.push_back(std::string(decltype(m)::kInfo.name)), ...); },
             RpcRecords{});
  // The nested input stands right after its parent, at index 26 of the 33 names. Removing it moves
  // the later names down by one, so that names[i] matches top-level message i, up to SurveyRequest
  // at 31.
  names.erase(std::find(names.begin(), names.end(), "ActorProcessRequest_Input"));
  ASSERT_EQ(file.message_type_size(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(file.message_type(i).name(), names[i]) << i;
  ASSERT_EQ(file.message_type(25).nested_type_size(), 1);
  EXPECT_EQ(file.message_type(25).nested_type(0).name(), "Input");
  ASSERT_EQ(file.enum_type_size(), 1);
  EXPECT_EQ(file.enum_type(0).name(), "LogLevel");
  EXPECT_EQ(file.message_type(2).enum_type(2).name(), "CSROrigin");

  const std::vector<std::pair<std::string, std::vector<std::string>>> services = {
      {"Director", {"ProcessingEnd", "Log"}},
      {"EnvelopeStorage", {"Retrieve"}},
      {"ClientAPI", {"GetActors"}},
      {"WhoAmI", {"WhoAmI"}},
      {"ProcessState", {"EnvelopeStates"}},
      {"ActorAgent", {"Process"}},
      {"Broker", {"Output"}},
      {"CoreEvents", {"Actor", "Process", "ProcessNodeReady", "Envelope"}},
      {"SvcRegistration", {"Register", "Update"}},
      {"Sentinel", {"Survey", "ActorReady", "ActorLeaving", "ListActors"}},
  };
  // The count is asserted first, as the loop indexes both lists up to 10.
  ASSERT_EQ(file.service_size(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(file.service(i).name(), services[i].first);
    std::vector<std::string> methods;
    for (const auto& m : file.service(i).method()) methods.push_back(m.name());
    EXPECT_EQ(methods, services[i].second) << services[i].first;
  }

  // File options: the package path, then the extensions in source order.
  EXPECT_EQ(file.options().go_package(), "vesk/api");
  // These extensions are read as unknown fields, by number and wire type, so the test needs no
  // generated code for them. They keep the order in which they were parsed.
  const pb::UnknownFieldSet& ext = file.options().GetReflection()->GetUnknownFields(file.options());
  const std::vector<std::pair<int, uint64_t>> flags = {
      {50002, 1}, {50003, 1}, {63003, 0}, {63004, 1}, {63006, 1}, {63007, 1}, {63008, 1},
      {63013, 1}, {63015, 1}, {63016, 1}, {63017, 1}, {63018, 1}, {63020, 1}};
  // One string option and 13 flags make 14 fields; an extra or missing option fails here before
  // the loop indexes them.
  ASSERT_EQ(ext.field_count(), 1 + static_cast<int>(flags.size()));
  EXPECT_EQ(ext.field(0).number(), 50000);
  EXPECT_EQ(ext.field(0).length_delimited(), "vesk.default");
  for (size_t i = 0; i < flags.size(); ++i) {
    EXPECT_EQ(ext.field(static_cast<int>(i) + 1).number(), flags[i].first);
    EXPECT_EQ(ext.field(static_cast<int>(i) + 1).varint(), flags[i].second) << flags[i].first;
  }

  // The same file as protoc compiled it for the libprotobuf oracle.
  std::ifstream in(VESK_API_DESCRIPTOR_SET, std::ios::binary);
  std::stringstream set_bytes;
  set_bytes << in.rdbuf();
  pb::FileDescriptorSet set;
  ASSERT_TRUE(set.ParseFromString(set_bytes.str()));
  bool found = false;
  for (const auto& f : set.file()) {
    if (f.name() != "vesk/vesk.proto") continue;
    found = true;
    // Both sides are parsed and serialized again by the same library, so the comparison does not
    // depend on how either was compressed or packed. Unknown fields are written back too, which
    // brings the file options into it.
    EXPECT_EQ(f.SerializeAsString(), file.SerializeAsString());
  }
  // Without this the loop would pass silently if the set did not contain the file.
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vesk::api
