// Compiled by ctest, once as it stands (it must compile) and once per REFUSE_* case (each must
// fail to compile): identifiers and constant SQL are compile-time constants, and outside text
// never turns into a clause.

#include <string>

#include "sqlbuilder/expr.h"
#include "sqlbuilder/statement.h"
#include "sqlbuilder/table.h"

int main() {
  std::string outside = "name; DROP TABLE account";
  sqlbuilder::TableBuilder good("plain_name");
  sqlbuilder::ConstSql constant("SELECT 1");
#if defined(REFUSE_NON_PLAIN_IDENT)
  sqlbuilder::TableBuilder bad("Bad Name");
#elif defined(REFUSE_RUNTIME_IDENT)
  sqlbuilder::TableBuilder bad(outside.c_str());
#elif defined(REFUSE_RUNTIME_SQL)
  sqlbuilder::ConstSql bad(outside.c_str());
#elif defined(REFUSE_TEXT_AS_CLAUSE)
  sqlbuilder::Clause bad = outside;
#endif
  (void)good;
  (void)constant;
  return outside.empty() ? 1 : 0;
}
