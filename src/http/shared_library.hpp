#pragma once
// Opening a shared library at run time and resolving its functions into a table. Used by the
// libraries that only the network commands need, so a bare start never loads or relocates them.
// Internal to the http module.

#include <dlfcn.h>

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle::http {

// Opens `file_name` with its symbols kept local to it. Fails with
// "cannot load the <what> <file_name>: <loader's reason>".
Result<void*> OpenSharedLibrary(std::string_view what, const std::string& file_name);

// Collects the functions of one table; remembers the first name the library lacks.
class SymbolResolver {
 public:
  explicit SymbolResolver(void* handle) : handle_(handle) {}

  template <class Fn>
  void operator()(const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(::dlsym(handle_, name));
    if (slot == nullptr && missing_.empty()) missing_ = name;
  }

  // Closes the library and fails with "cannot load the <what> <file_name>: function <name> not
  // found" when a function was missing.
  Status Finish(std::string_view what, const std::string& file_name);

 private:
  void* handle_;
  std::string missing_;
};

}  // namespace vantle::http
