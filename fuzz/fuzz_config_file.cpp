// The configuration loader's file readers: the same bytes as a YAML and as a JSON file. Every
// input ends with a tree or a positioned error, in bounded time and memory.

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string name = "fuzz";
  (void)config::ParseConfigText(text, "yaml", name);
  (void)config::ParseConfigText(text, "json", name);
  return 0;
}
