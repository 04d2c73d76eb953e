#include "http/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

namespace vantle::http {
namespace {

// Resolves one function into `slot`; remembers the first missing name.
template <class Fn>
void Resolve(void* handle, const char* name, Fn& slot, std::string& missing) {
  slot = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
}

std::mutex& FileNameMutex() {
  static std::mutex mu;
  return mu;
}

std::string& ChosenFileName() {
  static std::string name = kCurlLibraryName;
  return name;
}

}  // namespace

Result<CurlLibrary> LoadCurlLibrary(const std::string& file_name) {
  // RTLD_LOCAL keeps libcurl's symbols (and those of its TLS library) out of the global scope.
  void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Fail(fmt::format("cannot load the HTTP library {}: {}", file_name,
                            reason != nullptr ? reason : "unknown reason"),
                ErrorKind::Transport);
  }
  CurlLibrary lib{};
  std::string missing;
  Resolve(handle, "curl_global_init", lib.global_init, missing);
  Resolve(handle, "curl_easy_init", lib.easy_init, missing);
  Resolve(handle, "curl_easy_setopt", lib.easy_setopt, missing);
  Resolve(handle, "curl_easy_perform", lib.easy_perform, missing);
  Resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
  Resolve(handle, "curl_easy_reset", lib.easy_reset, missing);
  Resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
  Resolve(handle, "curl_easy_strerror", lib.easy_strerror, missing);
  Resolve(handle, "curl_slist_append", lib.slist_append, missing);
  Resolve(handle, "curl_slist_free_all", lib.slist_free_all, missing);
  Resolve(handle, "curl_mime_init", lib.mime_init, missing);
  Resolve(handle, "curl_mime_free", lib.mime_free, missing);
  Resolve(handle, "curl_mime_addpart", lib.mime_addpart, missing);
  Resolve(handle, "curl_mime_name", lib.mime_name, missing);
  Resolve(handle, "curl_mime_data", lib.mime_data, missing);
  Resolve(handle, "curl_mime_filedata", lib.mime_filedata, missing);
  Resolve(handle, "curl_mime_filename", lib.mime_filename, missing);
  Resolve(handle, "curl_mime_type", lib.mime_type, missing);
  Resolve(handle, "curl_getdate", lib.getdate, missing);
  if (!missing.empty()) {
    ::dlclose(handle);
    return Fail(
        fmt::format("cannot load the HTTP library {}: function {} not found", file_name, missing),
        ErrorKind::Transport);
  }
  // Not thread-safe by libcurl's contract; Curl() runs it once, before any handle exists. The
  // library stays open for the rest of the process.
  if (CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return Fail(fmt::format("cannot initialise the HTTP library {}: error {}", file_name,
                            static_cast<int>(rc)),
                ErrorKind::Transport);
  }
  return lib;
}

Result<const CurlLibrary*> Curl() {
  static const Result<CurlLibrary> loaded = [] {
    std::lock_guard lock(FileNameMutex());
    return LoadCurlLibrary(ChosenFileName());
  }();
  if (!loaded) return Fail(loaded.error());
  return &*loaded;
}

void UseCurlLibraryFile(std::string file_name) {
  std::lock_guard lock(FileNameMutex());
  ChosenFileName() = std::move(file_name);
}

}  // namespace vantle::http
