// PersistentStore: a small key-value store that outlives the process.
//
// The client journals the processing ends it still has to deliver in one, so that they survive
// a crash. Keys and values are texts; a key that was never put, or was deleted last, reads as
// the empty text. FilePersistentStore (vesk/file_persistent_store.h) is the implementation.
//
// Implementations are thread-safe.

#ifndef VESK_VESK_PERSISTENT_STORE_H_
#define VESK_VESK_PERSISTENT_STORE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace vesk {

class PersistentStore {
 public:
  virtual ~PersistentStore() = default;

  // Forgets the value of `key`.
  virtual base::Error Del(std::string_view key) = 0;
  // The value of `key`; empty when it has none.
  virtual base::Result<std::string> Get(std::string_view key) = 0;
  // Sets the value of `key`.
  virtual base::Error Put(std::string_view key, std::string_view value) = 0;
};

}  // namespace vesk

#endif  // VESK_VESK_PERSISTENT_STORE_H_
