// PipelineKey: how a key of the configuration's `pipelines` mapping reads.
//
// A key is a name, then optionally "-" and a version, then optionally "#" and a status:
//   - the status is everything after the first "#" (it may hold "#" or "-"); "active" without
//     "#";
//   - the part before it splits at its first "-" into name and version (the version may hold
//     further "-"); version "0" without "-".
// So a name never holds "-": "audit-log" is pipeline "audit", version "log". Only the statuses
// "active" and "inactive" (exactly, case-sensitive) set a status; any other only saves.

#ifndef VESK_TAMSEL_PIPELINE_KEY_H_
#define VESK_TAMSEL_PIPELINE_KEY_H_

#include <string>
#include <string_view>

namespace tamsel {

struct PipelineKey {
  std::string name;
  std::string version;
  std::string status;

  friend bool operator==(const PipelineKey&, const PipelineKey&) = default;
};

PipelineKey ParsePipelineKey(std::string_view key);

}  // namespace tamsel

#endif  // VESK_TAMSEL_PIPELINE_KEY_H_
