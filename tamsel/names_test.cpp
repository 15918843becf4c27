/*
 * Checks which names are accepted and the exact text of refusals, using near misses such as "..x",
 * which merely begins with dots, and "x/..", refused for its slash.
 */
#include "tamsel/names.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsel {
namespace {

TEST(NamesTest, NamesMayNotLeaveTheirDirectory) {
  for (const char* ok : {"", "alpha", "a.b", "name-with-dash", "$NAME", "v1..2", "...", "..x"}) {
    EXPECT_FALSE(CheckPathName("Client account-name", ok)) << ok;
  }
  for (const char* bad : {"..", ".", "../x", "a/b", "/abs", "x/.."}) {
    EXPECT_EQ(CheckPathName("Client account-name", bad).Text(),
              std::string("Client account-name '") + bad + "' may not hold '/' or be '.' or '..'");
  }
}

}  // namespace
}  // namespace tamsel
