#include "vesk/logger/plain_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fd.h"
#include "vesk/logger/detail.h"

namespace vesk::logger {

void WritePlainLine(std::string_view text) {
  std::string line = detail::LocalDateTime(/*micros=*/false);
  line.push_back(' ');
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  // Nothing sensible can be done when standard error itself fails.
  (void)base::WriteAll(STDERR_FILENO, line);
}

void ExitWithPlainLine(std::string_view text) {
  WritePlainLine(text);
  ExitProcessFatally();
}

void ExitProcessFatally() {
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace vesk::logger
