/*
 * Turns the SQL builder's log calls into calls on the shared logger. Print and fatal operations
 * end there, while panic ones go on to throw. Variants without a format are first joined into one
 * string and sent through Text; Printf and Fatalf hand format and values on unformatted.
 */
#include "storage/sql/model/builder_logger.h"

#include <stdexcept>
#include <string>

namespace storage::sql::model {

void BuilderLogger::Text(vesk::LogLevel level, const std::string& text) {
  if (!logger_->Enabled(level)) return;
  // The text travels as the argument of a fixed "%s", so "LIKE 'a%'" is logged as it stands.
  const base::FormatArg arg(text);
  logger_->Log(level, "%s", std::span<const base::FormatArg>(&arg, 1));
}

void BuilderLogger::PanicWith(const std::string& text) {
  // The level check in Text silences only the log line; the throw follows even when error logging
  // is off.
  Text(vesk::LogLevel::kError, text);
  throw std::runtime_error(text);
}

void BuilderLogger::Fatal(base::FormatArgs values) {
  Text(vesk::LogLevel::kFatal, sqlbuilder::Sprint(values));
}

void BuilderLogger::Fatalf(std::string_view format, base::FormatArgs values) {
  if (logger_->Enabled(vesk::LogLevel::kFatal))
    logger_->Log(vesk::LogLevel::kFatal, format, values);
}

void BuilderLogger::Fatalln(base::FormatArgs values) {
  Text(vesk::LogLevel::kFatal, sqlbuilder::Sprintln(values));
}

void BuilderLogger::Panic(base::FormatArgs values) { PanicWith(sqlbuilder::Sprint(values)); }

void BuilderLogger::Panicf(std::string_view format, base::FormatArgs values) {
  PanicWith(base::VFormat(format, values));
}

void BuilderLogger::Panicln(base::FormatArgs values) { PanicWith(sqlbuilder::Sprintln(values)); }

void BuilderLogger::Print(base::FormatArgs values) {
  Text(vesk::LogLevel::kDebug, sqlbuilder::Sprint(values));
}

void BuilderLogger::Printf(std::string_view format, base::FormatArgs values) {
  if (logger_->Enabled(vesk::LogLevel::kDebug))
    logger_->Log(vesk::LogLevel::kDebug, format, values);
}

void BuilderLogger::Println(base::FormatArgs values) {
  Text(vesk::LogLevel::kDebug, sqlbuilder::Sprintln(values));
}

}  // namespace storage::sql::model
