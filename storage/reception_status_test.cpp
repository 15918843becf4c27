/*
 * Exercises the reception status as text and the storage layer's two error values. The named
 * values are written out and read back, near misses are refused, and unnamed values are shown to
 * format but not to parse. The cases use no database and share no state, so they can run in any
 * order.
 */
#include "storage/reception_status.h"

#include <gtest/gtest.h>

#include <string>

namespace storage {
namespace {

TEST(ReceptionStatusTest, TextFormsOfEveryValue) {
  const char* const words[] = {"unknown", "receiving", "complete", "error", "stalled"};
  for (int64_t v = 0; v < 5; ++v) {
    const EnvelopeStorageReceptionStatus s(v);
    EXPECT_EQ(s.String(), std::string("EnvelopeStorageReception") +
                              static_cast<char>(words[v][0] - 'a' + 'A') + (words[v] + 1));
    EXPECT_EQ(s.MarshalText(), words[v]);
    // Starts at 99, which no word stands for, so the comparison below cannot pass on a leftover
    // value.
    EnvelopeStorageReceptionStatus back(99);
    ASSERT_TRUE(back.UnmarshalText(words[v]).ok());
    EXPECT_EQ(back, s);
  }
}

TEST(ReceptionStatusTest, ReadsWithoutRegardToCaseAndNothingElse) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"complete", true}, {"COMPLETE", true}, {"Complete", true}, {"complete ", false},
      {"", false},        {"compl", false},   {"2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Stalled is named by none of the texts, so a change and a refusal can be told apart.
    EnvelopeStorageReceptionStatus s = EnvelopeStorageReceptionStalled;
    base::Error err = s.UnmarshalText(c.text);
    if (c.ok) {
      EXPECT_TRUE(err.ok());
      EXPECT_EQ(s, EnvelopeStorageReceptionComplete);
    } else {
      EXPECT_EQ(err.Text(), "Invalid EnvelopeStorageReceptionStatus: '" + c.text + "'");
      EXPECT_EQ(s, EnvelopeStorageReceptionStalled);
    }
  }
}

TEST(ReceptionStatusTest, OutOfRangeValuesDoNotReadBack) {
  for (int64_t v : {int64_t{7}, int64_t{-1}}) {
    const EnvelopeStorageReceptionStatus s(v);
    EXPECT_EQ(s.String(), "EnvelopeStorageReceptionStatus(" + std::to_string(v) + ")");
    EXPECT_EQ(s.MarshalText(), "status(" + std::to_string(v) + ")");
    EnvelopeStorageReceptionStatus back;
    // Such a text is one-way: "status(7)" is none of the five words.
    EXPECT_FALSE(back.UnmarshalText(s.MarshalText()).ok());
  }
}

TEST(StorageErrorsTest, Texts) {
  EXPECT_EQ(ErrInvalidPipelineStatus().Text(), "Invalid Pipeline Status");
  EXPECT_EQ(ErrNoSuchID().Text(), "No such ID");
  EXPECT_FALSE(ErrNoSuchID().Is(ErrInvalidPipelineStatus()));
}

}  // namespace
}  // namespace storage
