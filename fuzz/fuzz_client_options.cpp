// A client's YAML configuration file read into its options: any file gives options or an
// error, never a crash, a hang or a file created.

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "config/config.h"
#include "vesk/client_config.h"
#include "vesk/logger/recording_logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/fuzz_client_options.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl);
  }();
  const std::string path = dir + "/vesk-client.yaml";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  vesk::FlagSet flags;
  config::Config v;
  vesk::DefineAndBindFlags(v, flags);
  v.SetConfigFile(path);
  if (!v.ReadInConfig().ok()) return 0;
  auto options = vesk::COptionsFromConfig(v, vesk::api::Account_Type::ACTOR, dir,
                                          std::make_shared<vesk::logger::RecordingLogger>());
  (void)options;
  return 0;
}
