// libprotobuf as an independent oracle for the records (vesk/api/detail/oracle.h): the field
// tables are held against the descriptor protoc compiled from vesk/vesk.proto, and random
// records written by us are read and rewritten byte for byte by libprotobuf.

#include "vesk/api/detail/oracle.h"

#include <gtest/gtest.h>

#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"

namespace vesk::api {
namespace {

namespace pb = google::protobuf;

// The record type behind a `const auto&` parameter.
template <class R>
using Plain = std::remove_cvref_t<R>;

detail::OracleSchema& Schema() {
  static detail::OracleSchema schema(VESK_API_DESCRIPTOR_SET, "vesk/vesk.proto");
  return schema;
}

TEST(OracleTest, FieldTablesMatchTheDescriptor) {
  auto check = [](const auto&... r) {
    (detail::ExpectTableMatchesDescriptor<Plain<decltype(r)>>(Schema()), ...);
  };
  std::apply(check, DataRecords{});
  std::apply(check, RpcRecords{});
}

TEST(OracleTest, SchemaFileShape) {
  const pb::FileDescriptor* f = Schema().file();
  EXPECT_EQ(f->package(), "vesk");
  EXPECT_EQ(f->syntax(), pb::FileDescriptor::SYNTAX_PROTO3);
  ASSERT_EQ(f->dependency_count(), 3);
  EXPECT_EQ(f->dependency(0)->name(), "vesk/generator.proto");
  EXPECT_EQ(f->dependency(1)->name(), "google/protobuf/timestamp.proto");
  EXPECT_EQ(f->dependency(2)->name(), "nrpc/nrpc.proto");
  EXPECT_EQ(f->message_type_count(), 32);
  EXPECT_EQ(f->enum_type_count(), 1);
  EXPECT_EQ(f->service_count(), 10);
  EXPECT_EQ(f->FindMessageTypeByName("ActorProcessRequest")->nested_type(0)->full_name(),
            "vesk.ActorProcessRequest.Input");
}

TEST(OracleTest, LibprotobufReadsAndRewritesOurBytes) {
  detail::RandomFiller filler(7, /*utf8_texts=*/true);
  auto check = [&](const auto&... r) {
    (detail::ExpectOracleAgrees<Plain<decltype(r)>>(Schema(), filler, 150), ...);
  };
  std::apply(check, DataRecords{});
  std::apply(check, RpcRecords{});
}

}  // namespace
}  // namespace vesk::api
