#include "zorv/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace zorv {

std::string TypeName(std::type_index type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::string BareTypeName(std::type_index type) {
  std::string name = TypeName(type);
  // Only a plain qualified name is shortened; template arguments are left alone.
  if (name.find('<') != std::string::npos) return name;
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace zorv
