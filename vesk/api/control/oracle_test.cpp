// libprotobuf as an independent oracle for the control messages (vesk/api/detail/oracle.h): the
// field tables are held against the descriptor protoc compiled from vesk/control.proto, and
// random messages written by us are read and rewritten byte for byte by libprotobuf.

#include "vesk/api/detail/oracle.h"

#include <gtest/gtest.h>

#include "vesk/api/control/messages.h"

namespace vesk::api::control {
namespace {

namespace pb = google::protobuf;

template <class R>
using Plain = std::remove_cvref_t<R>;

detail::OracleSchema& Schema() {
  static detail::OracleSchema schema(VESK_API_CONTROL_DESCRIPTOR_SET, "vesk/control.proto");
  return schema;
}

TEST(ControlOracleTest, FieldTablesMatchTheDescriptor) {
  // The schema lists fields in number order, the tables in declaration order: found by name.
  std::apply(
      [](const auto&... m) {
        (detail::ExpectTableMatchesDescriptor<Plain<decltype(m)>>(Schema(), false), ...);
      },
      ControlMessages{});
  detail::ExpectElementType<ProcessControlRequest_Command>(
      Schema().Find("vesk.control.ProcessControlRequest")->FindFieldByName("command"));
}

TEST(ControlOracleTest, SchemaFileShape) {
  const pb::FileDescriptor* f = Schema().file();
  EXPECT_EQ(f->package(), "vesk.control");
  EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  ASSERT_EQ(f->dependency_count(), 4);
  EXPECT_EQ(f->dependency(3)->name(), "vesk/vesk.proto");
  ASSERT_EQ(f->message_type_count(), 24);
  EXPECT_EQ(f->service_count(), 7);
  const pb::Descriptor* export_request = f->message_type(20);
  for (int i = 0; i < export_request->field_count(); ++i) {
    EXPECT_EQ(export_request->field(i)->number(), i + 1) << "listed in number order";
  }
}

TEST(ControlOracleTest, LibprotobufReadsAndRewritesOurBytes) {
  detail::RandomFiller filler(11, /*utf8_texts=*/true);
  std::apply(
      [&](const auto&... m) {
        (detail::ExpectOracleAgrees<Plain<decltype(m)>>(Schema(), filler, 150), ...);
      },
      ControlMessages{});
}

}  // namespace
}  // namespace vesk::api::control
