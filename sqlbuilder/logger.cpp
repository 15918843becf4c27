/*
 * Formats log values, writes them to stderr, and logs compiled statements. LogStatement asks the
 * logger for its flags and sends the SQL and then the bindings through Println; Bindings::String
 * masks the secret values on the way. In StderrLogger all methods write through WriteLine, after
 * which the Fatal ones exit and the Panic ones throw.
 */
#include "sqlbuilder/logger.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sqlbuilder {

namespace {

bool IsText(const base::FormatArg& arg) { return arg.type_name() == "string"; }

void WriteLine(std::string text) {
  // Adds a newline only when it is missing, so text from Sprintln does not get two. Empty text
  // becomes a blank line.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::string Sprint(base::FormatArgs values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    // One string among the two neighbours is enough to drop the space: "a", 1, 2 gives "a1 2".
    if (i > 0 && !IsText(values[i - 1]) && !IsText(values[i])) out.push_back(' ');
    out.append(values[i].ToString());
  }
  return out;
}

std::string Sprintln(base::FormatArgs values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(values[i].ToString());
  }
  out.push_back('\n');
  return out;
}

void StderrLogger::Fatal(base::FormatArgs values) {
  WriteLine(Sprint(values));
  // std::exit runs static destructors but does not unwind the callers' stacks.
  std::exit(1);
}
void StderrLogger::Fatalf(std::string_view format, base::FormatArgs values) {
  WriteLine(base::VFormat(format, values));
  std::exit(1);
}
void StderrLogger::Fatalln(base::FormatArgs values) {
  WriteLine(Sprintln(values));
  std::exit(1);
}
void StderrLogger::Panic(base::FormatArgs values) {
  std::string text = Sprint(values);
  WriteLine(text);
  throw std::runtime_error(text);
}
void StderrLogger::Panicf(std::string_view format, base::FormatArgs values) {
  std::string text = base::VFormat(format, values);
  WriteLine(text);
  throw std::runtime_error(text);
}
void StderrLogger::Panicln(base::FormatArgs values) {
  std::string text = Sprintln(values);
  WriteLine(text);
  // The exception text keeps the newline from Sprintln, unlike the one from Panic.
  throw std::runtime_error(text);
}
void StderrLogger::Print(base::FormatArgs values) { WriteLine(Sprint(values)); }
void StderrLogger::Printf(std::string_view format, base::FormatArgs values) {
  WriteLine(base::VFormat(format, values));
}
void StderrLogger::Println(base::FormatArgs values) { WriteLine(Sprintln(values)); }

std::string Bindings::String() const {
  std::string out = "[";
  const auto& args = statement->args();
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    const SqlValue& v = args[i];
    // Null and empty text are shown unmasked, so a log reveals that a secret was not set.
    const bool empty = v.is_null() || (v.kind() == SqlValue::Kind::kText && v.text().empty());
    if (statement->secret(i) && !empty) {
      out.append(kSecretMask);
    } else {
      out.append(v.String());
    }
  }
  out.push_back(']');
  return out;
}

void LogStatement(Logger& logger, const Compiled& statement) {
  // Read once, so both lines of a statement follow the same setting.
  const uint64_t flags = logger.LogFlags();
  if (flags & kLogSql) {
    const std::string_view label = "SQL:";
    const base::FormatArg line[] = {base::FormatArg(label), base::FormatArg(statement.sql())};
    logger.Println(line);
  }
  if (flags & kLogBindings) {
    const std::string_view label = "Bindings:";
    const Bindings bindings{&statement};
    const base::FormatArg line[] = {base::FormatArg(label), base::FormatArg(bindings)};
    logger.Println(line);
  }
}

}  // namespace sqlbuilder
