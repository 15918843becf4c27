// Readable names of C++ types, for messages that name a record type.

#ifndef VESK_ZORV_TYPE_NAME_H_
#define VESK_ZORV_TYPE_NAME_H_

#include <string>
#include <typeindex>

namespace zorv {

// The demangled name: "storage::sql::model::Account".
std::string TypeName(std::type_index type);
// The demangled name without its namespaces: "Account".
std::string BareTypeName(std::type_index type);

}  // namespace zorv

#endif  // VESK_ZORV_TYPE_NAME_H_
