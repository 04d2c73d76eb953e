#include "http/shared_library.hpp"

#include <fmt/format.h>

namespace vantle::http {

Result<void*> OpenSharedLibrary(std::string_view what, const std::string& file_name) {
  // RTLD_LOCAL keeps the library's symbols (and those of the libraries it needs) out of the
  // global scope, so they never stand in for the copies linked into the program.
  void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) return handle;
  const char* reason = ::dlerror();
  return Fail(fmt::format("cannot load the {} {}: {}", what, file_name,
                          reason != nullptr ? reason : "unknown reason"),
              ErrorKind::Transport);
}

Status SymbolResolver::Finish(std::string_view what, const std::string& file_name) {
  if (missing_.empty()) return Ok();
  ::dlclose(handle_);
  return Fail(
      fmt::format("cannot load the {} {}: function {} not found", what, file_name, missing_),
      ErrorKind::Transport);
}

}  // namespace vantle::http
