// GoogleTest printers for the builder's values, so that failures show them as text.

#ifndef VESK_SQLBUILDER_TESTING_PRINTERS_H_
#define VESK_SQLBUILDER_TESTING_PRINTERS_H_

#include <ostream>

#include "sqlbuilder/value.h"

namespace sqlbuilder {

inline void PrintTo(const Timestamp& t, std::ostream* os) { *os << t.String(); }
inline void PrintTo(const SqlValue& v, std::ostream* os) {
  *os << KindName(v.kind()) << "(" << v.String() << ")";
}

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_TESTING_PRINTERS_H_
