// ItemQueue: the items of one event waiting to be taken, oldest first.
//
// Items move through the queue: what goes in is moved in, what comes out is moved out, so the
// bytes of an item are never copied on the way. Every Remove* but RemoveN takes at least one
// item: when the first item alone is larger than the budget it is taken anyway, and the size
// returned then exceeds the budget. Taking from an empty queue is a programming error
// (std::logic_error "Remove called on empty queue").
//
// Not thread-safe: its owner (a receiver or a sender) serialises the calls.

#ifndef VESK_VESK_ITEM_QUEUE_H_
#define VESK_VESK_ITEM_QUEUE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "vesk/api/item.h"

namespace vesk {

class ItemQueue {
 public:
  // Items taken from the front and the sum of their byte lengths.
  struct Taken {
    std::vector<api::Item> items;
    size_t size = 0;
  };

  void Add(api::Item item) { items_.push_back(std::move(item)); }
  void Add(std::vector<api::Item>&& items);

  size_t Len() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }

  // The first item.
  api::Item Remove();
  // The first min(n, Len()) items.
  std::vector<api::Item> RemoveN(size_t n);
  // The longest prefix whose byte lengths add up to at most `max_size`, at least one item.
  Taken RemoveS(int64_t max_size);
  // As RemoveS, and at most `max_items` items (at least one).
  Taken RemoveNS(size_t max_items, int64_t max_size);

  // Copies of the queued items, in order; the queue is unchanged.
  std::vector<api::Item> Peek() const { return {items_.begin(), items_.end()}; }

 private:
  std::deque<api::Item> items_;
};

}  // namespace vesk

#endif  // VESK_VESK_ITEM_QUEUE_H_
