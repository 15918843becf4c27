#include "vesk/item_queue.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/envelope_test_fragments.h"

namespace vesk {
namespace {

TEST(ItemQueueTest, RemoveNSTakesTheLongestPrefixWithinBothBudgetsAndAtLeastOne) {
  // Queue of items sized 3, 4, 5, 6 bytes.
  struct Case {
    size_t max_items;
    int64_t max_size;
    std::vector<std::string> taken;
    size_t size;
  } cases[] = {
      {10, 100, {"aaa", "bbbb", "ccccc", "dddddd"}, 18},
      {10, 7, {"aaa", "bbbb"}, 7},   // exactly at the budget
      {10, 6, {"aaa"}, 3},           // the next item would pass it
      {2, 100, {"aaa", "bbbb"}, 7},  // the item count binds first
      {1, 100, {"aaa"}, 3},
      {10, 2, {"aaa"}, 3},   // the first item alone exceeds the budget: taken anyway
      {10, -5, {"aaa"}, 3},  // no budget left at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_size);
    ItemQueue q;
    q.Add({"aaa", "bbbb", "ccccc", "dddddd"});
    ItemQueue::Taken t = q.RemoveNS(c.max_items, c.max_size);
    EXPECT_EQ(testing::Texts(t.items), c.taken);
    EXPECT_EQ(t.size, c.size);
    EXPECT_EQ(q.Len(), 4 - c.taken.size());
  }
}

TEST(ItemQueueTest, RemovingFromAnEmptyQueue) {
  ItemQueue q;
  EXPECT_TRUE(q.RemoveN(3).empty());
  EXPECT_THROW(q.Remove(), std::logic_error);
  EXPECT_THROW(q.RemoveNS(1, 1), std::logic_error);
  q.Add(api::Item("x"));
  EXPECT_EQ(testing::Texts(q.RemoveN(5)), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace vesk
