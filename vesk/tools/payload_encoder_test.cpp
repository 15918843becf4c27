#include "vesk/tools/payload_encoder.h"

#include <gtest/gtest.h>

#include <any>
#include <string>

#include "vesk/api/rpc_messages.h"

namespace vesk::tools {
namespace {

TEST(ProtobufEncoderTest, RecordsOnly) {
  ProtobufEncoder enc;
  api::SurveyRequest survey;
  survey.OnlineStatus = true;
  auto bytes = enc.Encode("s", &survey);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (std::vector<uint8_t>{0x08, 0x01}));
  EXPECT_TRUE(enc.Encode<api::SurveyRequest>("s", nullptr)->empty());
  const std::string text = "not a record";
  EXPECT_TRUE(enc.Encode("s", &text).error().Is(ErrInvalidProtoMsgEncode()));
  EXPECT_EQ(ErrInvalidProtoMsgEncode().Text(),
            "nats: Invalid protobuf api.Message object passed to encode");

  api::SurveyRequest back;
  EXPECT_FALSE(enc.Decode("s", *bytes, &back));
  EXPECT_TRUE(back.OnlineStatus);
  std::any holder = 42;
  EXPECT_FALSE(enc.Decode("s", *bytes, &holder));
  EXPECT_EQ(std::any_cast<int>(holder), 42);
  int number = 0;
  EXPECT_TRUE(enc.Decode("s", *bytes, &number).Is(ErrInvalidProtoMsgDecode()));
  EXPECT_EQ(enc.Decode("s", std::vector<uint8_t>{0x0c}, &back).Text(),
            "proto: SurveyRequest: wiretype end group for non-group");
}

}  // namespace
}  // namespace vesk::tools
