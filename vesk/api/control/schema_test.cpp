// The control package's start-up: the registries, the command's maps, the descriptor paths and
// the contents of the embedded compressed descriptor.

#include "vesk/api/control/schema.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vesk/api/control/messages.h"
#include "vesk/api/detail/oracle.h"

namespace vesk::api::control {
namespace {

namespace pb = google::protobuf;

TEST(ControlSchemaTest, StartUpRegistersTheSchema) {
  // Repeating RegisterControlSchema on one registry throws, as the next test shows, so Init has to
  // be repeatable without registering into the same registry twice.
  Init();
  Init();  // a second start-up changes nothing
  const TypeRegistry& r = Registry();
  ASSERT_NE(r.FindType("vesk.Account"), nullptr) << "the bus schema is registered first";
  const MessageType* chunk = r.FindType("vesk.control.OctetStreamList.Chunk");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(chunk->type, std::type_index(typeid(OctetStreamList_Chunk)));
  EXPECT_EQ(r.NameOf<TaskProgress>(), "vesk.control.TaskProgress");
  // A nested message is found only by its dotted schema name; the underscored C++ spelling is no
  // key. The nested enumeration below, by contrast, is registered with an underscore.
  EXPECT_EQ(r.FindType("vesk.control.OctetStreamList_Chunk"), nullptr);
  ASSERT_NE(r.EnumValues("vesk.control.ProcessControlRequest_Command"), nullptr);
  EXPECT_EQ(*r.EnumNames("vesk.control.ProcessControlRequest_Command"),
            ProcessControlRequest_Command_name());
  auto file = r.File("vesk/control.proto");
  ASSERT_TRUE(file.has_value());
  // Compares addresses, not contents: the registry must hand out the embedded array itself.
  EXPECT_EQ(file->data(), FileDescriptorControl().data());

  EXPECT_EQ(ProcessControlRequest_Command_value().at("RESUME"), 2);
  EXPECT_EQ(ProcessControlRequest_Command_name().at(3), "CANCEL");
  // The values run from 0 to 3, so 4 and -1 probe just outside both ends. count is used because at
  // would throw for a missing key.
  EXPECT_EQ(ProcessControlRequest_Command_name().count(4), 0u);
  EXPECT_EQ(ProcessControlRequest_Command_name().count(-1), 0u);
  EXPECT_EQ(ProcessControlRequest_Command_value().size(), 4u);
}

TEST(ControlSchemaTest, RegistrationOrderAndDuplicates) {
  std::vector<std::string> log;
  // A local registry with its own log sink keeps the deliberate duplicates out of the shared one.
  TypeRegistry r([&](const std::string& line) { log.push_back(line); });
  RegisterControlSchema(r);
  EXPECT_TRUE(log.empty());
  try {
    // A duplicate type is only logged, while a duplicate enumeration throws, so this call gets
    // through the types before it ends in the exception.
    RegisterControlSchema(r);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "proto: duplicate enum registered: vesk.control.ProcessControlRequest_Command");
  }
  // The types in their fixed order, each logged as a duplicate before the enumeration stops.
  ASSERT_EQ(log.size(), 25u);
  // The 25 lines are 24 top-level messages plus the chunk, which directly follows its parent.
  // Later messages therefore sit one past their path index: TaskProgress has path 23 and is
  // log[24].
  EXPECT_EQ(log[0], "proto: duplicate proto type registered: vesk.control.OctetStreamList");
  EXPECT_EQ(log[1], "proto: duplicate proto type registered: vesk.control.OctetStreamList.Chunk");
  EXPECT_EQ(log[24], "proto: duplicate proto type registered: vesk.control.TaskProgress");

  // Static, so the bytes outlive the registry, which keeps a view of them and not a copy, as the
  // address check below shows.
  static const uint8_t other[] = {1, 2, 3};
  r.RegisterFile("vesk/control.proto", other);
  EXPECT_EQ(r.File("vesk/control.proto")->data(), other) << "a file registered again replaces";
}

TEST(ControlSchemaTest, DescriptorPaths) {
  const auto shared = FileDescriptorControl();
  EXPECT_NE(shared.data(), FileDescriptorVesk().data());
  // Each descriptor must be a view of the one shared array, equal in address and size; only the
  // index path differs.
  auto expect = [&](const std::pair<std::span<const uint8_t>, std::vector<int>>& d,
                    std::vector<int> path) {
    EXPECT_EQ(d.first.data(), shared.data());
    EXPECT_EQ(d.first.size(), shared.size());
    EXPECT_EQ(d.second, path);
  };
  expect(OctetStreamList::Descriptor(), {0});
  expect(OctetStreamList_Chunk::Descriptor(), {0, 0});
  expect(AccountListRequest::Descriptor(), {1});
  expect(ProcessControlRequest::Descriptor(), {19});
  expect(TaskProgress::Descriptor(), {23});
  // The path reads from the outside in: message 19, then its first enumeration. {0, 0} above has
  // the same form but ends in a nested message, so the path alone does not tell the kind.
  expect(EnumDescriptor(ProcessControlRequest_Command::PAUSE), {19, 0});
}

TEST(ControlSchemaTest, EmbeddedDescriptor) {
  const auto gz = FileDescriptorControl();
  // A gzip header takes 10 bytes; stopping here on a shorter span also keeps the indexing below in
  // range.
  ASSERT_GE(gz.size(), 10u);
  EXPECT_EQ(gz[0], 0x1f);  // gzip magic
  EXPECT_EQ(gz[1], 0x8b);
  pb::FileDescriptorProto file;
  ASSERT_TRUE(file.ParseFromString(detail::Gunzip(gz)));
  EXPECT_EQ(file.name(), "vesk/control.proto");
  EXPECT_EQ(file.package(), "vesk.control");
  EXPECT_EQ(file.syntax(), "proto3");
  EXPECT_FALSE(file.has_source_code_info());

  // The 24 top-level messages in path order, the chunk nested in message 0, the command in 19.
  std::vector<std::string> names;
  // The messages are default-constructed only for their types: the fold reads each static
  // kInfo.name and appends the names in tuple order.
  std::apply([&](auto... m) { (names.push_back(std::string(decltype(m)::kInfo.name)), ...); },
             ControlMessages{});
  // Drops the chunk, second in the tuple, so that names[i] lines up with top-level message i.
  names.erase(names.begin() + 1);
  ASSERT_EQ(file.message_type_size(), 24);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(file.message_type(i).name(), names[i]) << i;
  EXPECT_EQ(file.message_type(0).nested_type(0).name(), "Chunk");
  EXPECT_EQ(file.message_type(19).enum_type(0).name(), "Command");

  const std::vector<std::pair<std::string, std::vector<std::string>>> services = {
      {"Account",
       {"List", "Update", "Delete", "RenewAPIKey", "GetAPIKey", "SetAPIKey", "ResetCert"}},
      {"Actor", {"Create", "Update", "Delete", "Query"}},
      {"Envelope", {"Purge"}},
      {"Pipeline", {"Query", "Save", "SetStatus", "GetGraph"}},
      {"Logs", {"Purge"}},
      {"PMProcess", {"Query", "SetStatus"}},
      {"Process", {"Query", "Control", "Export", "ExportStream", "Purge"}},
  };
  ASSERT_EQ(file.service_size(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(file.service(i).name(), services[i].first);
    std::vector<std::string> methods;
    for (const auto& m : file.service(i).method()) methods.push_back(m.name());
    // Whole lists are compared, so a missing, extra or reordered method fails, and the service's
    // name is printed.
    EXPECT_EQ(methods, services[i].second) << services[i].first;
  }

  // The same file as protoc compiled it for the libprotobuf oracle.
  std::ifstream in(VESK_API_CONTROL_DESCRIPTOR_SET, std::ios::binary);
  std::stringstream set_bytes;
  set_bytes << in.rdbuf();
  pb::FileDescriptorSet set;
  ASSERT_TRUE(set.ParseFromString(set_bytes.str()));
  // Also catches a set file that could not be opened: its bytes would be empty, and an empty
  // string parses as a valid set with no files.
  ASSERT_GT(set.file_size(), 0);
  // protoc writes imports before the files that need them, so the last entry is the control
  // schema. Both sides pass through the same serialiser, so the comparison covers every field, not
  // just those checked above.
  EXPECT_EQ(set.file(set.file_size() - 1).SerializeAsString(), file.SerializeAsString());
}

}  // namespace
}  // namespace vesk::api::control
