/*
 * Checks the splitting of pipeline keys against a table of keys and their expected parts.
 */
#include "tamsel/pipeline_key.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

TEST(PipelineKeyTest, NameVersionAndStatus) {
  struct Case {
    const char* key;
    PipelineKey want;
  };
  // The last row shows that a separator with nothing beside it gives an empty part: "-2#" has an
  // empty name and an empty status, not "active".
  const Case cases[] = {
      {"my-flow#inactive", {"my", "flow", "inactive"}},
      {"flow-2", {"flow", "2", "active"}},
      {"flow", {"flow", "0", "active"}},
      {"flow#draft", {"flow", "0", "draft"}},
      {"flow#Active", {"flow", "0", "Active"}},
      {"audit-log-2#a#b-c", {"audit", "log-2", "a#b-c"}},
      {"-2#", {"", "2", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePipelineKey(c.key), c.want) << c.key;
}

}  // namespace
}  // namespace tamsel
