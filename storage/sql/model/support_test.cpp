// NullTime, the builder's logger adapter, the statement log of NewDB, the hooks of Base and
// the conversion of a stored actor.

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlbuilder/testing/printers.h"
#include "storage/sql/model/builder_logger.h"
#include "storage/sql/model/model.h"

namespace storage::sql::model {
namespace {

using sqlbuilder::SqlValue;
using vesk::LogLevel;

// A logger that accepts every level and keeps each line as finished text, so a test can compare
// the whole output, order included.
class Capture final : public vesk::Logger {
 public:
  struct Line {
    LogLevel level;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };
  bool Enabled(LogLevel) const override { return true; }
  void Log(LogLevel level, std::string_view format, base::FormatArgs args) override {
    std::lock_guard lock(mu_);
    lines_.push_back({level, base::VFormat(format, args)});
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads still
  // log.
  std::vector<Line> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print lines in a failed
// comparison, with the level as its number.
void PrintTo(const Capture::Line& l, std::ostream* os) {
  *os << static_cast<int>(l.level) << ":" << l.text;
}

TEST(NullTimeTest, ScanAndValue) {
  // Starts valid with a nonzero time, so the NULL scan has to clear both fields to pass.
  NullTime t{base::TimePoint::FromUnix(5), true};
  EXPECT_TRUE(t.Scan(SqlValue()).ok());
  EXPECT_FALSE(t.Valid);
  EXPECT_TRUE(t.Time.IsZero());

  EXPECT_TRUE(t.Scan(SqlValue::Time({1700000000, 5000})).ok());
  EXPECT_TRUE(t.Valid);
  EXPECT_EQ(t.Time, base::TimePoint::FromUnix(1700000000, 5000));
  EXPECT_EQ(t.Value(), SqlValue::Time({1700000000, 5000}));

  // Text is not parsed as a time: the scan reports no error but leaves the value invalid, even
  // though the text looks like a date.
  EXPECT_TRUE(t.Scan(SqlValue::Text("2020-01-01 00:00:00")).ok());
  EXPECT_FALSE(t.Valid);

  // Valid alone decides what is stored; the time of 99 seconds is ignored.
  const NullTime invalid{base::TimePoint::FromUnix(99), false};
  EXPECT_TRUE(invalid.Value().is_null());
}

TEST(BuilderLoggerTest, MapsTheElevenOperations) {
  auto capture = std::make_shared<Capture>();
  BuilderLogger l(capture);
  const int one = 1, two = 2;
  // The %d inside pct shows that Print passes its arguments on as data and does not read them as a
  // format.
  const std::string a = "a", b = "b", pct = "LIKE 'x%d'";
  const base::FormatArg nums[] = {base::FormatArg(one), base::FormatArg(two)};
  const base::FormatArg texts[] = {base::FormatArg(a), base::FormatArg(b)};
  const base::FormatArg percent[] = {base::FormatArg(pct)};
  // Print puts a space between the numbers ("1 2") but joins the strings ("ab"), while Println
  // separates strings too and ends with a newline.
  l.Print(nums);
  l.Print(texts);
  l.Print(percent);
  l.Println(texts);
  // Only the first argument is passed, so %s finds none and the line shows the missing-argument
  // marker instead of failing.
  l.Printf("%d-%s", std::span<const base::FormatArg>(nums, 1));
  // Fatal and Fatalln only log at the fatal level; the test carries on after them, so the process
  // is not ended.
  l.Fatal(texts);
  l.Fatalln(nums);
  const int three_v = 3;
  const base::FormatArg three[] = {base::FormatArg(three_v)};
  // The panic calls log at error level and then throw, which is why "3" is expected both in the
  // exception and among the captured lines.
  try {
    l.Panicf("%d", three);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "3");
  }
  EXPECT_THROW(l.Panicln(texts), std::runtime_error);
  EXPECT_EQ(capture->lines(), (std::vector<Capture::Line>{
                                  {LogLevel::kDebug, "1 2"},
                                  {LogLevel::kDebug, "ab"},
                                  {LogLevel::kDebug, "LIKE 'x%d'"},
                                  {LogLevel::kDebug, "a b\n"},
                                  {LogLevel::kDebug, "1-%!s(MISSING)"},
                                  {LogLevel::kFatal, "ab"},
                                  {LogLevel::kFatal, "1 2\n"},
                                  {LogLevel::kError, "3"},
                                  {LogLevel::kError, "a b\n"},
                              }));
  EXPECT_EQ(l.LogFlags(), 0u);
  l.SetLogFlags(6);
  EXPECT_EQ(l.LogFlags(), 6u);
}

TEST(NewDBTest, LogsStatementsAsTheFlagsSayWithSecretsMasked) {
  // Bit 2 logs the statement and bit 4 its bindings: 0 logs nothing, 2 the statement only, and 6
  // both, statement first.
  for (uint64_t flags : {0u, 2u, 6u}) {
    SCOPED_TRACE(flags);
    auto capture = std::make_shared<Capture>();
    // A port where nothing listens: the statement fails after it has been logged.
    base::Result<OpenedDB> o =
        NewDB("postgres", "host=127.0.0.1 port=1 dbname=x connect_timeout=2", 2, capture, flags);
    // NewDB succeeds although no server answers, so the connection is first needed by the
    // statement itself.
    ASSERT_TRUE(o.ok()) << o.error().Text();
    EXPECT_EQ(o->db->engine().GetLogger()->LogFlags(), flags);
    EXPECT_EQ(o->db->engine().Stats().max_open, 2);
    Account acc;
    acc.Name = "n";
    acc.APIKey = "top-secret";
    acc.ID = vesk::api::MustUUIDFromString("11111111-2222-4333-8444-555555555555");
    // Only two fields are named, yet the key is written too because it is set. The same ID is
    // therefore bound twice, as $3 in the SET list and $4 in the WHERE clause. APIKey is a kSecret
    // column, so its binding appears masked.
    EXPECT_FALSE(o->db->Update(acc, {"Name", "APIKey"}).ok());
    std::vector<Capture::Line> want;
    if (flags & 2) {
      want.push_back({LogLevel::kDebug,
                      "SQL: UPDATE account SET name = $1, api_key = $2, id = $3 "
                      "WHERE id = $4\n"});
    }
    if (flags & 4) {
      want.push_back({LogLevel::kDebug,
                      "Bindings: [n <masked> 11111111-2222-4333-8444-555555555555 "
                      "11111111-2222-4333-8444-555555555555]\n"});
    }
    EXPECT_EQ(capture->lines(), want);
  }
}

TEST(BaseHooksTest, InsertGivesKeyAndTimesUpdateRenewsUpdatedAt) {
  base::Result<OpenedDB> o = NewDB("postgres", "", 0, std::make_shared<Capture>(), 0);
  ASSERT_TRUE(o.ok());
  Account a;
  // An old creation time that the insert hook must replace, since it does not keep a preset
  // CreatedAt as it keeps a preset ID.
  a.CreatedAt = base::TimePoint::FromUnix(1);
  a.BeforeInsert(*o->db);
  EXPECT_FALSE(a.ID.IsZero());
  // The high half of byte 6 holds the UUID version, 4, and the top two bits of byte 8 hold the
  // variant, binary 10. A byte 6 of 0x4a, for instance, masks to 0x40.
  EXPECT_EQ(a.ID[6] & 0xf0, 0x40);
  EXPECT_EQ(a.ID[8] & 0xc0, 0x80);
  EXPECT_GT(a.CreatedAt, base::TimePoint::FromUnix(1));
  EXPECT_TRUE(a.UpdatedAt.Valid);
  EXPECT_GE(a.UpdatedAt.Time, a.CreatedAt);

  const UUID chosen = vesk::api::MustUUIDFromString("11111111-2222-4333-8444-555555555555");
  Account b;
  b.ID = chosen;
  b.BeforeInsert(*o->db);
  EXPECT_EQ(b.ID, chosen);
  const base::TimePoint created = b.CreatedAt;
  b.BeforeUpdate(*o->db);
  EXPECT_EQ(b.CreatedAt, created);
  // Not strictly greater, because two clock readings cut to microseconds can be equal.
  EXPECT_GE(b.UpdatedAt.Time, created);
}

TEST(ActorToAPITest, ConvertsRolesAndConfig) {
  Actor a;
  a.Name = "w";
  a.Kind = vesk::api::Actor_Kind::WORKER;
  vesk::api::Actor api = a.ToAPI();
  // An empty Role still yields one element, so the list is never empty.
  EXPECT_EQ(api.Roles, std::vector<std::string>{""});
  EXPECT_TRUE(api.Config.empty());
  EXPECT_EQ(api.Name, "w");
  EXPECT_EQ(api.Kind, vesk::api::Actor_Kind::WORKER);

  // The second entry has no "value", which is accepted and read as an empty text.
  a.Config = R"([{"key":"a","value":"1"},{"key":"b"}])";
  a.AccountID = {true, vesk::api::MustUUIDFromString("11111111-2222-4333-8444-555555555555")};
  api = a.ToAPI();
  ASSERT_EQ(api.Config.size(), 2u);
  EXPECT_EQ(api.Config[0].Key, "a");
  EXPECT_EQ(api.Config[0].Value, "1");
  EXPECT_EQ(api.Config[1].Key, "b");
  EXPECT_EQ(api.Config[1].Value, "");
  EXPECT_EQ(api.AccountID, a.AccountID.UUID);

  // The same bad text is seen from both sides: ToAPI drops the error and gives no entries, while
  // ConfigEntries reports it.
  a.Config = "{not json";
  EXPECT_TRUE(a.ToAPI().Config.empty());
  EXPECT_FALSE(a.ConfigEntries().ok());
}

}  // namespace
}  // namespace storage::sql::model
