// The store file's replay: any file content reads without a crash, and a record put after it
// reads back whatever came before (a torn last line included).

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "vesk/file_persistent_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_store_replay.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl);
  }();
  static const auto store = *vesk::FilePersistentStore::New(dir + "/pstore.db");
  std::ofstream(store->path(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  for (const char* key : {"a", "k", ""}) (void)store->Get(key);
  if (!store->Put("fz", "v:1").ok()) std::abort();
  auto got = store->Get("fz");
  // A line over the length limit makes the whole file unreadable; otherwise the record is back.
  if (got.ok() && *got != "v:1") std::abort();
  return 0;
}
