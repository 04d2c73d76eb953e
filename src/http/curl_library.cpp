#include "http/curl_library.hpp"

#include <mutex>

#include <fmt/format.h>

#include "http/shared_library.hpp"

namespace vantle::http {
namespace {

constexpr std::string_view kWhat = "HTTP library";

std::mutex& FileNameMutex() {
  static std::mutex mu;
  return mu;
}

// Callers hold FileNameMutex() while they use the returned reference, since it is the shared
// string itself.
std::string& ChosenFileName() {
  static std::string name = kCurlLibraryName;
  return name;
}

}  // namespace

Result<CurlLibrary> LoadCurlLibrary(const std::string& file_name) {
  VANTLE_TRY_ASSIGN(void* handle, OpenSharedLibrary(kWhat, file_name));
  CurlLibrary lib{};
  SymbolResolver resolve(handle);
  resolve("curl_global_init", lib.global_init);
  resolve("curl_easy_init", lib.easy_init);
  resolve("curl_easy_setopt", lib.easy_setopt);
  resolve("curl_easy_perform", lib.easy_perform);
  resolve("curl_easy_getinfo", lib.easy_getinfo);
  resolve("curl_easy_reset", lib.easy_reset);
  resolve("curl_easy_cleanup", lib.easy_cleanup);
  resolve("curl_easy_strerror", lib.easy_strerror);
  resolve("curl_slist_append", lib.slist_append);
  resolve("curl_slist_free_all", lib.slist_free_all);
  resolve("curl_mime_init", lib.mime_init);
  resolve("curl_mime_free", lib.mime_free);
  resolve("curl_mime_addpart", lib.mime_addpart);
  resolve("curl_mime_name", lib.mime_name);
  resolve("curl_mime_data", lib.mime_data);
  resolve("curl_mime_filedata", lib.mime_filedata);
  resolve("curl_mime_data_cb", lib.mime_data_cb);
  resolve("curl_mime_filename", lib.mime_filename);
  resolve("curl_mime_type", lib.mime_type);
  resolve("curl_getdate", lib.getdate);
  VANTLE_TRY(resolve.Finish(kWhat, file_name));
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
  // Points into the static result, so callers may keep it for the rest of the run.
  return &*loaded;
}

void UseCurlLibraryFile(std::string file_name) {
  std::lock_guard lock(FileNameMutex());
  ChosenFileName() = std::move(file_name);
}

}  // namespace vantle::http
