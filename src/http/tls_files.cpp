#include "http/tls_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/system_error.hpp"
#include "http/crypto_library.hpp"

namespace vantle::http {
namespace {

constexpr std::string_view kCAFile = "CA certificate file";
constexpr std::string_view kEnvCAFile = "CA certificate file from SSL_CERT_FILE";
constexpr std::string_view kClientCert = "client certificate";
constexpr std::string_view kClientKey = "client key";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
using CertificatePtr = std::unique_ptr<X509, decltype(CryptoLibrary::x509_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(CryptoLibrary::evp_pkey_free)>;

// Declines every passphrase request: a protected key must never wait for a prompt in a CI job.
int NoPassphrase(char*, int, int, void*) {
  return -1;
}

// "<role> <path>: <reason>".
Error FileError(std::string_view role, std::string_view path, std::string_view reason) {
  return Error(fmt::format("{} {}: {}", role, path, reason));
}

// Opens a regular file for reading; a folder or a pipe is refused by name, not by a read error.
Result<FilePtr> OpenRegular(std::string_view role, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(FileError(role, path, SystemReason(errno)));
  if (S_ISDIR(st.st_mode)) return Fail(FileError(role, path, SystemReason(EISDIR)));
  if (!S_ISREG(st.st_mode)) return Fail(FileError(role, path, "not a regular file"));
  FilePtr file(std::fopen(path.c_str(), "re"));
  if (!file) return Fail(FileError(role, path, SystemReason(errno)));
  return file;
}

// The first certificate of a PEM file.
Result<CertificatePtr> ReadCertificate(const CryptoLibrary& lib, std::string_view role,
                                       const std::string& path) {
  VANTLE_TRY_ASSIGN(FilePtr file, OpenRegular(role, path));
  CertificatePtr cert(lib.pem_read_x509(file.get(), nullptr, &NoPassphrase, nullptr),
                      lib.x509_free);
  // The reasons OpenSSL queued belong to this check alone.
  lib.err_clear_error();
  if (!cert) return Fail(FileError(role, path, "no PEM certificate in it"));
  return cert;
}

// The first private key of a PEM file; null when it holds none without a passphrase.
Result<KeyPtr> ReadPrivateKey(const CryptoLibrary& lib, std::string_view role,
                              const std::string& path) {
  VANTLE_TRY_ASSIGN(FilePtr file, OpenRegular(role, path));
  KeyPtr key(lib.pem_read_private_key(file.get(), nullptr, &NoPassphrase, nullptr),
             lib.evp_pkey_free);
  lib.err_clear_error();
  return key;
}

// Whether a PEM file holds a key that only a passphrase opens: a PKCS#8 "ENCRYPTED PRIVATE KEY"
// block or a traditional key with an encryption header.
bool HoldsProtectedKey(const std::string& path) {
  constexpr std::size_t kMaxPemBytes = 1 << 20;
  auto file = OpenRegular("", path);
  if (!file) return false;
  std::string text(kMaxPemBytes, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file->get()));
  return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

// Checks the client certificate and its key; the key may live in the certificate's file.
Status CheckClientPair(TlsFiles& files, const TlsOptions& options) {
  if (options.ClientCert.empty()) {
    if (options.ClientKey.empty()) return Ok();
    return Fail(FileError(kClientKey, options.ClientKey,
                          "given without a client certificate; give it with --client-cert"));
  }
  VANTLE_TRY_ASSIGN(const CryptoLibrary* lib, Crypto());
  VANTLE_TRY_ASSIGN(CertificatePtr cert, ReadCertificate(*lib, kClientCert, options.ClientCert));
  const bool key_beside = options.ClientKey.empty();
  const std::string& key_path = key_beside ? options.ClientCert : options.ClientKey;
  VANTLE_TRY_ASSIGN(KeyPtr key, ReadPrivateKey(*lib, kClientKey, key_path));
  if (!key && key_beside) {
    if (HoldsProtectedKey(key_path)) {
      return Fail(FileError(kClientCert, key_path,
                            "holds a private key protected by a passphrase; keys protected by a "
                            "passphrase are not supported"));
    }
    return Fail(
        FileError(kClientCert, key_path, "holds no private key; give the key with --client-key"));
  }
  if (!key) {
    return Fail(FileError(kClientKey, key_path,
                          "no PEM private key in it (keys protected by a passphrase are not "
                          "supported)"));
  }
  const bool matches = lib->x509_check_private_key(cert.get(), key.get()) == 1;
  lib->err_clear_error();
  if (!matches) {
    return Fail(
        FileError(kClientKey, key_path,
                  fmt::format("does not match the client certificate {}", options.ClientCert)));
  }
  files.ClientCert = options.ClientCert;
  files.ClientKey = key_path;
  return Ok();
}

// The value of an environment variable; unset and empty are the same.
std::string EnvValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

Result<TlsFiles> CheckTlsFiles(const TlsOptions& options) {
  TlsFiles files;
  if (!options.CACert.empty()) {
    VANTLE_TRY_ASSIGN(const CryptoLibrary* lib, Crypto());
    VANTLE_TRY(ReadCertificate(*lib, kCAFile, options.CACert));
    files.CAFile = options.CACert;
    files.OnlyCAFile = true;
  } else {
    files.CAFile = EnvValue("SSL_CERT_FILE");
    if (!files.CAFile.empty()) {
      VANTLE_TRY_ASSIGN(const CryptoLibrary* lib, Crypto());
      VANTLE_TRY(ReadCertificate(*lib, kEnvCAFile, files.CAFile));
    }
    // A folder list ("a:b") is OpenSSL's to read; folders that do not exist are skipped there.
    files.CADir = EnvValue("SSL_CERT_DIR");
  }
  VANTLE_TRY(CheckClientPair(files, options));
  return files;
}

}  // namespace vantle::http
