/*
 * Moves items off the front of a deque, by count or by count and byte budget. The budgeted forms
 * only measure a prefix and leave the removal to RemoveN.
 */
#include "vesk/item_queue.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace vesk {

void ItemQueue::Add(std::vector<api::Item>&& items) {
  std::move(items.begin(), items.end(), std::back_inserter(items_));
  // The moved-from items are still elements of the caller's vector until this drops them.
  items.clear();
}

api::Item ItemQueue::Remove() {
  if (items_.empty()) throw std::logic_error("Remove called on empty queue");
  api::Item item = std::move(items_.front());
  items_.pop_front();
  return item;
}

std::vector<api::Item> ItemQueue::RemoveN(size_t n) {
  n = std::min(n, items_.size());
  std::vector<api::Item> out(std::make_move_iterator(items_.begin()),
                             std::make_move_iterator(items_.begin() + n));
  items_.erase(items_.begin(), items_.begin() + n);
  return out;
}

ItemQueue::Taken ItemQueue::RemoveS(int64_t max_size) { return RemoveNS(items_.size(), max_size); }

ItemQueue::Taken ItemQueue::RemoveNS(size_t max_items, int64_t max_size) {
  if (items_.empty()) throw std::logic_error("Remove called on empty queue");
  Taken taken;
  size_t n = 0;
  uint64_t size = 0;
  // A negative budget counts as 0; the cast alone would turn -5 into a huge one.
  const uint64_t budget = max_size < 0 ? 0 : static_cast<uint64_t>(max_size);
  while (n < items_.size() && n < max_items) {
    const uint64_t next = size + items_[n].size();
    // The first item always passes. Sizes 3 and 4 with budget 6 stop at 3, since 7 exceeds it.
    if (n > 0 && next > budget) break;
    size = next;
    ++n;
  }
  if (n == 0) {  // max_items 0: still one item
    n = 1;
    size = items_.front().size();
  }
  taken.items = RemoveN(n);
  taken.size = size;
  return taken;
}

}  // namespace vesk
