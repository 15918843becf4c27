/*
 * Splits a pipeline key into name, version and status, cutting the status off first so that a dash
 * inside it never takes part in the version split.
 */
#include "tamsel/pipeline_key.h"

namespace tamsel {

PipelineKey ParsePipelineKey(std::string_view key) {
  PipelineKey out{"", "0", "active"};
  if (size_t hash = key.find('#'); hash != std::string_view::npos) {
    out.status = std::string(key.substr(hash + 1));
    key = key.substr(0, hash);
  }
  if (size_t dash = key.find('-'); dash != std::string_view::npos) {
    out.version = std::string(key.substr(dash + 1));
    key = key.substr(0, dash);
  }
  out.name = std::string(key);
  return out;
}

}  // namespace tamsel
