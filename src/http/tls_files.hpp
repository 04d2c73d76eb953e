#pragma once
// The certificate files a client trusts and shows, checked before the first request so a wrong
// path or a mismatched key is named at once instead of surfacing as a failed handshake.

#include <string>

#include "common/error.hpp"

namespace vantle::http {

// What the user asked for; every field may be empty.
struct TlsOptions {
  std::string CACert;      // PEM bundle trusted in place of the system store
  std::string ClientCert;  // PEM certificate shown to a server that asks for one
  std::string ClientKey;   // its PEM private key; may be left out when ClientCert holds it
};

// The checked files, as the transport hands them to libcurl. Empty fields keep libcurl's defaults.
struct TlsFiles {
  std::string CAFile;       // bundle of trusted certificates
  std::string CADir;        // folder of hashed trusted certificates
  bool OnlyCAFile = false;  // trust CAFile alone: the built-in folder is not searched
  std::string ClientCert, ClientKey;
};

// Checks the files and decides where trust comes from. CACert wins; without it SSL_CERT_FILE
// and SSL_CERT_DIR replace the built-in bundle and folder each, as OpenSSL-based tools do. A
// client certificate without ClientKey must hold the key itself; a key without a certificate is
// refused. Every file must be a readable PEM file of the right kind (keys without a passphrase);
// the key must match the certificate. Errors name the file and the reason:
// "CA certificate file /x.pem: no PEM certificate in it".
Result<TlsFiles> CheckTlsFiles(const TlsOptions& options);

}  // namespace vantle::http
