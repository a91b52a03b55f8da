/*
 * Makes type names readable for the registry's messages, keeping the mangled name if demangling
 * fails.
 */
#include "runtime/state_registry.h"

#include <cxxabi.h>

namespace velquist::runtime {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence free.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace velquist::runtime
