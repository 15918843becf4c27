/*
 * Checks the version parser, the API version and the client-information matcher. Parsing and
 * matching are driven by tables: each row goes through the function under test, with its text in
 * the failure trace. Each matcher row also goes through std::regex_search with the same pattern,
 * so the expected groups are held against a reference as well as against the hand-written code.
 * The very long inputs go to the matcher alone.
 */
#include "auth/protocol_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace auth {
namespace {

// Groups are numbered by their opening parentheses, which gives the order of
// ClientInfoMatch::groups. The escaped parentheses are literal and take no number, and the raw
// string passes the backslashes on to std::regex unchanged.
constexpr const char* kPattern = R"(([^@]*)@([0-9]*\.[0-9]*)(\(([^@]*)(@([^\)]*))?\))?)";

// One row of the parser table. With an empty error the two numbers are compared; otherwise only
// the error text is, and the numbers are not looked at.
struct ParseCase {
  std::string text;
  int64_t major = 0;
  int64_t minor = 0;
  std::string error;  // empty: parses
};

TEST(ParseProtocolVersionTest, Table) {
  // The rows cover signs, leading zeros and both ends of the int64_t range, where one step further
  // fails. The number of pieces is checked before any piece is parsed, so "3.0.1" gives the short
  // message, while "3." has two pieces and fails on its empty second one.
  const ParseCase cases[] = {
      {"3.0", 3, 0, ""},
      {"10.25", 10, 25, ""},
      {"-1.+2", -1, 2, ""},
      {"9223372036854775807.-9223372036854775808", INT64_MAX, INT64_MIN, ""},
      {"007.010", 7, 10, ""},
      {"3", 0, 0, "Invalid protocol version: 3"},
      {"3.0.1", 0, 0, "Invalid protocol version: 3.0.1"},
      {"", 0, 0, "Invalid protocol version: "},
      {"x.1", 0, 0, "Invalid protocol version: x.1. 'x' is not a valid number"},
      {"3.y", 0, 0, "Invalid protocol version: 3.y. 'y' is not a valid number"},
      {"3.", 0, 0, "Invalid protocol version: 3.. '' is not a valid number"},
      {".0", 0, 0, "Invalid protocol version: .0. '' is not a valid number"},
      {"3 .0", 0, 0, "Invalid protocol version: 3 .0. '3 ' is not a valid number"},
      {"3.0 ", 0, 0, "Invalid protocol version: 3.0 . '0 ' is not a valid number"},
      {"+.0", 0, 0, "Invalid protocol version: +.0. '+' is not a valid number"},
      {"+-1.0", 0, 0, "Invalid protocol version: +-1.0. '+-1' is not a valid number"},
      {"--1.0", 0, 0, "Invalid protocol version: --1.0. '--1' is not a valid number"},
      {"0x1.0", 0, 0, "Invalid protocol version: 0x1.0. '0x1' is not a valid number"},
      {"1_0.0", 0, 0, "Invalid protocol version: 1_0.0. '1_0' is not a valid number"},
      {"9223372036854775808.0", 0, 0,
       "Invalid protocol version: 9223372036854775808.0. '9223372036854775808' is not a valid "
       "number"},
      {"1.-9223372036854775809", 0, 0,
       "Invalid protocol version: 1.-9223372036854775809. '-9223372036854775809' is not a valid "
       "number"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseProtocolVersion(c.text);
    if (c.error.empty()) {
      // Reading got-> below needs a parsed value, so a failure has to end the test here and not
      // merely be recorded.
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got->Major, c.major);
      EXPECT_EQ(got->Minor, c.minor);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(ProtocolVersionTest, ApiVersionIsThreeZero) {
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(apiVersion(), (ProtocolVersion{3, 0}));
}

// The matcher finds what the pattern
//   ([^@]*)@([0-9]*\.[0-9]*)(\(([^@]*)(@([^\)]*))?\))?
// finds, with std::regex_search as the reference on texts short enough for it.
TEST(MatchClientInfoTest, GroupsAndUnanchoredSearch) {
  struct Case {
    std::string text;
    bool matches;
    // Left empty in rows that do not match, since the loop moves on before reading it.
    std::string groups[7];  // whole match, then groups 1 to 6
  };
  const Case cases[] = {
      {"vesk-client@3.0(linux@amd64)",
       true,
       {"vesk-client@3.0(linux@amd64)", "vesk-client", "3.0", "(linux@amd64)", "linux", "@amd64",
        "amd64"}},
      {"go@1.2(plain)", true, {"go@1.2(plain)", "go", "1.2", "(plain)", "plain", "", ""}},
      {"tool@.", true, {"tool@.", "tool", ".", "", "", "", ""}},
      // Not anchored: the match starts after the first '@' that cannot begin a version.
      {"a@b@1.5 tail", true, {"b@1.5", "b", "1.5", "", "", "", ""}},
      // A parenthesised part that is never closed is left out.
      {"x@2.1(open", true, {"x@2.1", "x", "2.1", "", "", "", ""}},
      // The text before "@" may hold ")": the last one closes the part when no "@" part does.
      {"x@2.1(a)b)c", true, {"x@2.1(a)b)", "x", "2.1", "(a)b)", "a)b", "", ""}},
      {"x@2.1(a)b@c", true, {"x@2.1(a)", "x", "2.1", "(a)", "a", "", ""}},
      {"x@2.1(a@b(c)d)", true, {"x@2.1(a@b(c)", "x", "2.1", "(a@b(c)", "a", "@b(c", "b(c"}},
      {"@1.2(@)", true, {"@1.2(@)", "", "1.2", "(@)", "", "@", ""}},
      {"x@2.1()", true, {"x@2.1()", "x", "2.1", "()", "", "", ""}},
      {"no version here", false, {}},
      {"name@3", false, {}},
      {"", false, {}},
      {"@@", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // This holds iterators into c.text, and the match below holds views into it. The string
    // belongs to the table, so both stay valid for the whole iteration.
    std::smatch want;
    ASSERT_EQ(std::regex_search(c.text, want, std::regex(kPattern)), c.matches);
    std::optional<ClientInfoMatch> got = MatchClientInfo(c.text);
    ASSERT_EQ(got.has_value(), c.matches);
    if (!c.matches) continue;
    for (size_t i = 0; i < 7; ++i) {
      // A group that takes no part is an empty view here and an empty str() in the reference, so
      // one expected "" serves both.
      EXPECT_EQ(got->groups[i], c.groups[i]) << "group " << i;
      EXPECT_EQ(want[i].str(), c.groups[i]) << "group " << i << " of the reference";
    }
  }
}

// Long texts cost neither stack nor more than a pass: a recursive matcher overflowed here.
TEST(MatchClientInfoTest, LongTexts) {
  // With no "@" in the text, the first search reaches the end and the matcher gives up.
  const std::string none(1'000'000, 'x');
  EXPECT_FALSE(MatchClientInfo(none).has_value());
  // No "@" here is followed by a digit or a dot, so each start fails at once and the next one is a
  // single character further on.
  EXPECT_FALSE(MatchClientInfo(std::string(500'000, '@')).has_value());

  const std::string name(1'000'000, 'n');
  const std::string digits(1'000'000, '7');
  // The second "@" stands inside the parentheses, so it opens group 5 and the match runs to the
  // closing ")", the end of the text.
  const std::string text = name + "@" + digits + "." + digits + "(" + name + "@" + name + ")";
  std::optional<ClientInfoMatch> got = MatchClientInfo(text);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->groups[0].size(), text.size());
  EXPECT_EQ(got->groups[1], name);
  // Two runs of digits and the dot between them: 2,000,001 characters.
  EXPECT_EQ(got->groups[2].size(), 2 * digits.size() + 1);
  EXPECT_EQ(got->groups[6], name);
}

}  // namespace
}  // namespace auth
