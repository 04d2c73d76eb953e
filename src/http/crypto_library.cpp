/*
 * Opens the TLS library at run time and looks up the certificate and key functions by name, giving
 * callers one table shared by the whole process.
 */
#include "http/crypto_library.hpp"

#include <string_view>

#include "http/shared_library.hpp"

namespace vantle::http {
namespace {

constexpr std::string_view kWhat = "TLS library";

}  // namespace

Result<CryptoLibrary> LoadCryptoLibrary(const std::string& file_name) {
  VANTLE_TRY_ASSIGN(void* handle, OpenSharedLibrary(kWhat, file_name));
  CryptoLibrary lib{};
  SymbolResolver resolve(handle);
  resolve("PEM_read_X509", lib.pem_read_x509);
  resolve("PEM_read_PrivateKey", lib.pem_read_private_key);
  resolve("X509_check_private_key", lib.x509_check_private_key);
  resolve("X509_free", lib.x509_free);
  resolve("EVP_PKEY_free", lib.evp_pkey_free);
  resolve("ERR_clear_error", lib.err_clear_error);
  // Failing here returns the error instead of `lib`, so callers get no partly filled table.
  VANTLE_TRY(resolve.Finish(kWhat, file_name));
  // The library stays open for the rest of the process.
  return lib;
}

Result<const CryptoLibrary*> Crypto() {
  // Initialised once, even with concurrent first calls; a failed load is kept too, so later calls
  // repeat its error without retrying.
  static const Result<CryptoLibrary> loaded = LoadCryptoLibrary(kCryptoLibraryName);
  if (!loaded) return Fail(loaded.error());
  return &*loaded;
}

}  // namespace vantle::http
