// Request subjects taken apart on the serving side.

#include "vesk/api/rpc_serve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::api {
namespace {

using Tokens = std::vector<std::string>;

// The pattern needs at least five tokens: two for "vesk.default", none for package parameters, one
// for "actoragent", one service parameter and one method name. "vesk.default.actoragent.A" has
// four and fails on length, while "vesk.default.actoragent.." splits into exactly five, the last
// two empty, and parses with an empty parameter and method.
TEST(ParseServiceSubjectTest, ActorAgentPattern) {
  const struct {
    const char* subject;
    // Rows that expect an error leave out the later members, which are then empty; the loop moves
    // on before it reads them.
    std::string error;  // empty: parses
    Tokens svc_params;
    std::string method;
    Tokens tail;
  } cases[] = {
      {"vesk.default.actoragent.A.process", "", {"A"}, "process", {}},
      {"vesk.default.actoragent.A.process.json", "", {"A"}, "process", {"json"}},
      {"vesk.default.actoragent.A.process.json.x", "", {"A"}, "process", {"json", "x"}},
      {"vesk.default.actoragent..", "", {""}, "", {}},
      {"vesk.default.actoragent.A", "Invalid subject len. Expects number of parts >= 5, got 4"},
      {"", "Invalid subject len. Expects number of parts >= 5, got 1"},
      {"vesk.other.actoragent.A.process",
       "Invalid subject prefix. Expected 'default', got 'other'"},
      {"nats.default.actoragent.A.process", "Invalid subject prefix. Expected 'vesk', got 'nats'"},
      {"vesk.default.broker.A.output",
       "Invalid subject. Service should be 'actoragent', got 'broker'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    base::Result<ServiceSubject> got =
        ParseServiceSubject("vesk.default", 0, "actoragent", 1, c.subject);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_TRUE(got->pkg_params.empty());
    EXPECT_EQ(got->svc_params, c.svc_params);
    EXPECT_EQ(got->method, c.method);
    EXPECT_EQ(got->tail, c.tail);
  }
}

// With a one-token package and a two-token service the minimum is 1+1+2+2+1 = 7. The subject has
// eight tokens, so one is left for the tail.
TEST(ParseServiceSubjectTest, PackageParametersAndEmptyPackage) {
  base::Result<ServiceSubject> got =
      ParseServiceSubject("vesk", 1, "svc.sub", 2, "vesk.P.svc.sub.a.b.m.t");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->pkg_params, Tokens{"P"});
  // The extra parentheses keep the macro from taking the comma inside the braces as an argument
  // separator.
  EXPECT_EQ(got->svc_params, (Tokens{"a", "b"}));
  EXPECT_EQ(got->method, "m");
  EXPECT_EQ(got->tail, Tokens{"t"});

  // An empty package subject counts as no tokens, not as one empty token, so the service is
  // matched from the first token and the minimum is 0+1+1 = 2.
  got = ParseServiceSubject("", 0, "svc", 0, "svc.m");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->method, "m");
  got = ParseServiceSubject("", 0, "svc", 0, "svc");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "Invalid subject len. Expects number of parts >= 2, got 1");
}

// For n method parameters the tail may hold n or n+1 tokens. With n = 2, "kind", "id", "json"
// gives two parameters and the encoding "json"; without the third token the encoding falls back to
// "protobuf".
TEST(SplitSubjectTailTest, ParametersAndEncoding) {
  const struct {
    int n;
    Tokens tail;
    std::string error;
    Tokens params;
    std::string encoding;
  } cases[] = {
      {0, {}, "", {}, "protobuf"},
      {0, {"json"}, "", {}, "json"},
      {0, {"xml"}, "", {}, "xml"},  // checked only when the payload is decoded
      {0, {"json", "x"}, "Invalid subject tail length. Expects 0 or 1 parts, got 2"},
      {2, {"kind", "id"}, "", {"kind", "id"}, "protobuf"},
      {2, {"kind", "id", "json"}, "", {"kind", "id"}, "json"},
      {2, {"kind"}, "Invalid subject tail length. Expects 2 or 3 parts, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.tail));
    base::Result<SubjectTail> got = SplitSubjectTail(c.n, c.tail);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->method_params, c.params);
    EXPECT_EQ(got->encoding, c.encoding);
  }
}

}  // namespace
}  // namespace vesk::api
