/*
 * Checks the texts and values that the three database forms accept, refuse and produce. One sample
 * identifier serves as the starting value and as the expected result, and refusals are compared by
 * their full error text.
 */
#include "uuid/null_uuid.h"

#include <gtest/gtest.h>

#include <string>

#include "sqlbuilder/testing/printers.h"

namespace uuid {
namespace {

using sqlbuilder::SqlValue;

constexpr std::string_view kText = "0123abcd-4567-89ef-0123-456789abcdef";

UUID Sample() { return vesk::api::MustUUIDFromString(kText); }

TEST(NullUUIDTest, SetStringTable) {
  struct Case {
    std::string input;
    bool null;
    std::string error;
  };
  const Case cases[] = {
      {"", true, ""},
      {"null", true, ""},
      {"NULL", false,
       "invalid UUID: too few bytes (scanned characters: 4, written bytes: 0, string length: 4)"},
      {"Null", false,
       "invalid UUID: too few bytes (scanned characters: 4, written bytes: 0, string length: 4)"},
      {std::string(kText), false, ""},
      {"0123ABCD-4567-89EF-0123-456789ABCDEF", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Starting from a non-null value makes the change visible: a SetString that did nothing would
    // fail the null cases.
    NullUUID n(Sample());
    base::Error err = n.SetString(c.input);
    EXPECT_EQ(err.Text(), c.error);
    // After a parse error the value is not checked, because the parser may have written part of
    // it.
    if (c.error.empty()) {
      EXPECT_EQ(n.IsNull(), c.null);
      // The upper-case input is expected back as kText, so the text form is lower-case whatever
      // the input was.
      EXPECT_EQ(n.String(), c.null ? "" : std::string(kText));
    }
  }
}

TEST(NullUUIDTest, NullFormsAndValues) {
  NullUUID n;
  EXPECT_TRUE(n.IsZero());
  EXPECT_EQ(n.String(), "");
  EXPECT_EQ(n.MarshalText().size(), 0u);
  EXPECT_TRUE(n.Value().is_null());

  n = NullUUID(Sample());
  EXPECT_EQ(n.Value(), SqlValue::Text(std::string(kText)));
  n.SetNull();
  EXPECT_TRUE(n.IsNull());
}

TEST(NullUUIDTest, ScanAcceptsNullTextAndBytesOnly) {
  NullUUID n(Sample());
  EXPECT_EQ(n.Scan(SqlValue::Int64(7)).Text(),
            "uuid Scan(): invalid type 'int64', expected string or []byte.");
  EXPECT_EQ(n, NullUUID(Sample()));  // unchanged

  EXPECT_TRUE(n.Scan(SqlValue()).ok());
  EXPECT_TRUE(n.IsNull());

  const std::string text(kText);
  EXPECT_TRUE(n.Scan(SqlValue::Blob(sqlbuilder::Bytes(text.begin(), text.end()))).ok());
  EXPECT_EQ(n, NullUUID(Sample()));
  // The four bytes of "null" set null, just as the text does.
  EXPECT_TRUE(n.Scan(SqlValue::Blob({'n', 'u', 'l', 'l'})).ok());
  EXPECT_TRUE(n.IsNull());
}

TEST(PlainUUIDTest, NullIsRefusedButTheFlaggedFormAcceptsIt) {
  UUID id = Sample();
  EXPECT_EQ(ScanUUID(SqlValue(), id).Text(),
            "uuid Scan(): invalid type '<nil>', expected string or []byte.");
  EXPECT_EQ(id, Sample());
  EXPECT_EQ(UUIDValue(id), SqlValue::Text(std::string(kText)));

  // Starts valid and non-zero, so that both the cleared flag and the cleared bytes can be seen.
  OptionalUUID opt{true, Sample()};
  EXPECT_TRUE(opt.Scan(SqlValue()).ok());
  EXPECT_FALSE(opt.Valid);
  EXPECT_TRUE(opt.UUID.IsZero());
  EXPECT_TRUE(opt.Value().is_null());

  // A parse failure keeps the flag set.
  EXPECT_FALSE(opt.Scan(SqlValue::Text("12")).ok());
  EXPECT_TRUE(opt.Valid);

  opt = OptionalUUID{false, Sample()};
  EXPECT_TRUE(opt.Value().is_null());  // the bytes do not matter
}

}  // namespace
}  // namespace uuid
