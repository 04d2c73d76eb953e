#pragma once
// libcurl, opened on first use. Commands that never reach the network (help, version, `ci env`)
// never load it nor the dozens of libraries it pulls in, which is most of a bare start's cost.
// Every call into libcurl goes through the one table below. Internal to the http module.

#include <curl/curl.h>

#include <string>

#include "common/error.hpp"

namespace vantle::http {

// The libcurl functions the program calls, resolved from the loaded library.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_mime_init) mime_init;
  decltype(&::curl_mime_free) mime_free;
  decltype(&::curl_mime_addpart) mime_addpart;
  decltype(&::curl_mime_name) mime_name;
  decltype(&::curl_mime_data) mime_data;
  decltype(&::curl_mime_filedata) mime_filedata;
  decltype(&::curl_mime_data_cb) mime_data_cb;
  decltype(&::curl_mime_filename) mime_filename;
  decltype(&::curl_mime_type) mime_type;
  decltype(&::curl_getdate) getdate;
};

// The library's file name as the dynamic loader looks it up.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// Opens the named library and resolves every function of the table, then initialises libcurl
// once. Fails with "cannot load the HTTP library <name>: <loader's reason>" when the file is
// missing or lacks a function. Not cached: Curl() is the process-wide entry.
Result<CurlLibrary> LoadCurlLibrary(const std::string& file_name);

// The process-wide table, loaded on the first call (thread-safe); the first outcome, failure
// included, is kept for the rest of the run.
Result<const CurlLibrary*> Curl();

// Makes Curl() load `file_name` instead of the installed libcurl. Only before the first Curl()
// call has any effect; tests use it to see the failure a missing library gives.
void UseCurlLibraryFile(std::string file_name);

}  // namespace vantle::http
