#include "tamsel/masking_logger.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsel {
namespace {

// Keeps the format as received and the line it makes.
class Capture : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel) const override { return true; }
  void Log(vesk::LogLevel, std::string_view format, base::FormatArgs args) override {
    formats.emplace_back(format);
    lines.push_back(base::VFormat(format, args));
  }
  std::vector<std::string> formats, lines;
};

TEST(MaskingLoggerTest, HidesSecretsInFormattedLines) {
  auto secrets = std::make_shared<SecretTexts>();
  auto inner = std::make_shared<Capture>();
  MaskingLogger log(secrets, inner);

  log.Noticef("%s: %s", "set-apikey", "k3y");
  secrets->Add("k3y");
  secrets->Add("");  // ignored: would otherwise mask everywhere
  secrets->Add("long-k3y-2");
  log.Noticef("%s: %s", "set-apikey", "echo k3y and long-k3y-2, 100%");
  log.Errorf("'%s': %d", "no secret here", 7);

  EXPECT_EQ(inner->lines, (std::vector<std::string>{
                              "set-apikey: k3y",
                              "set-apikey: echo ******** and ********, 100%",
                              "'no secret here': 7",
                          }));
  // A line without a secret keeps its format and arguments for the inner logger.
  EXPECT_EQ(inner->formats[2], "'%s': %d");
}

}  // namespace
}  // namespace tamsel
