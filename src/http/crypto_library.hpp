#pragma once
// OpenSSL's certificate and key readers, opened on first use from the shared libcrypto (the one
// libcurl's TLS runs on). Linked into the program, they would bring OpenSSL's whole set of
// algorithms and decoders, and relocating those tables was the largest part of a bare start.
// The program links only the digest and Base64 functions. Internal to the http module.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "common/error.hpp"

namespace vantle::http {

// The libcrypto functions the certificate checks call.
struct CryptoLibrary {
  decltype(&::PEM_read_X509) pem_read_x509;
  decltype(&::PEM_read_PrivateKey) pem_read_private_key;
  decltype(&::X509_check_private_key) x509_check_private_key;
  decltype(&::X509_free) x509_free;
  decltype(&::EVP_PKEY_free) evp_pkey_free;
  decltype(&::ERR_clear_error) err_clear_error;
};

// The library's file name as the dynamic loader looks it up.
inline constexpr const char* kCryptoLibraryName = "libcrypto.so.3";

// Opens the named library and resolves the table. Fails with "cannot load the TLS library
// <name>: <loader's reason>". Not cached: Crypto() is the process-wide entry.
Result<CryptoLibrary> LoadCryptoLibrary(const std::string& file_name);

// The process-wide table, loaded on the first call (thread-safe); the first outcome is kept.
Result<const CryptoLibrary*> Crypto();

}  // namespace vantle::http
