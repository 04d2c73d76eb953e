// The certificate files a client is given: which ones reach libcurl, and which are refused before
// any request, with the path and the reason.

#include "http/tls_files.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantle::http {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A key and a self-signed certificate for it, as PEM text.
struct PemPair {
  std::string cert;
  std::string key;
  std::string protected_key;              // the same key behind the passphrase "secret"
  std::string traditional_protected_key;  // the same, in the older PEM form with its own header
};

// Copies the bytes out of a memory BIO. The pointer OpenSSL hands back points into the BIO's own
// buffer, so the copy has to be made before the BIO is reset or freed. The length comes from the
// BIO, since the buffer is not promised to end with a zero byte.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

PemPair MakePair(const char* common_name) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_sign(cert.get(), key.get(), EVP_sha256());

  PemPair pair;
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(out.get(), cert.get());
  pair.cert = BioText(out.get());
  out.reset(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  pair.key = BioText(out.get());
  out.reset(BIO_new(BIO_s_mem()));
  char passphrase[] = "secret";
  PEM_write_bio_PrivateKey(out.get(), key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                           passphrase);
  pair.protected_key = BioText(out.get());
  out.reset(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), EVP_aes_128_cbc(), nullptr, 0, nullptr,
                                       passphrase);
  pair.traditional_protected_key = BioText(out.get());
  return pair;
}

class TlsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const PemPair client = MakePair("client");
    const PemPair other = MakePair("other");
    ca = dir.Write("ca.pem", "bundle of the company CA\n" + MakePair("ca").cert);
    cert = dir.Write("client.pem", client.cert);
    key = dir.Write("client.key", client.key);
    both = dir.Write("both.pem", client.key + client.cert);
    both_protected = dir.Write("both-protected.pem", client.protected_key + client.cert);
    both_traditional =
        dir.Write("both-traditional.pem", client.traditional_protected_key + client.cert);
    protected_key = dir.Write("protected.key", client.protected_key);
    other_key = dir.Write("other.key", other.key);
    text = dir.Write("notes.txt", "not a certificate\n");
    empty = dir.Write("empty.pem", "");
    missing = (dir / "missing.pem").string();
    folder = dir.path();
  }

  // No trust settings from the machine running the tests.
  ScopedEnv no_cert_file_{"SSL_CERT_FILE", nullptr};
  ScopedEnv no_cert_dir_{"SSL_CERT_DIR", nullptr};
  TempDir dir{"vantle-tls-"};
  std::string ca, cert, key, both, both_protected, both_traditional, protected_key, other_key, text,
      empty, missing, folder;
};

// Compares all five fields for each case. A field that a case leaves out of its wanted value must
// therefore keep its default, which shows that a client pair alone does not switch on OnlyCAFile.
TEST_F(TlsFilesTest, GoodFilesReachTheTransport) {
  struct Case {
    const char* name;
    TlsOptions options;
    TlsFiles want;
  };
  const std::vector<Case> cases = {
      {"nothing given", {}, {}},
      {"a CA bundle alone is trusted", {.CACert = ca}, {.CAFile = ca, .OnlyCAFile = true}},
      {"certificate and key",
       {.ClientCert = cert, .ClientKey = key},
       {.ClientCert = cert, .ClientKey = key}},
      {"the key inside the certificate's file",
       {.ClientCert = both},
       {.ClientCert = both, .ClientKey = both}},
      {"all three",
       {.CACert = ca, .ClientCert = cert, .ClientKey = key},
       {.CAFile = ca, .OnlyCAFile = true, .ClientCert = cert, .ClientKey = key}},
  };
  for (const Case& c : cases) {
    auto files = CheckTlsFiles(c.options);
    // Stops the test on a refusal, because the lines below read through the result.
    ASSERT_TRUE(files) << c.name << ": " << files.error().message;
    EXPECT_EQ(files->CAFile, c.want.CAFile) << c.name;
    EXPECT_EQ(files->CADir, c.want.CADir) << c.name;
    EXPECT_EQ(files->OnlyCAFile, c.want.OnlyCAFile) << c.name;
    EXPECT_EQ(files->ClientCert, c.want.ClientCert) << c.name;
    EXPECT_EQ(files->ClientKey, c.want.ClientKey) << c.name;
  }
}

TEST_F(TlsFilesTest, BadFilesAreRefusedWithThePathAndTheReason) {
  struct Case {
    const char* name;
    TlsOptions options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing CA",
       {.CACert = missing},
       "CA certificate file " + missing + ": no such file or directory"},
      {"CA is a folder", {.CACert = folder}, "CA certificate file " + folder + ": is a directory"},
      {"CA not PEM",
       {.CACert = text},
       "CA certificate file " + text + ": no PEM certificate in it"},
      {"CA empty",
       {.CACert = empty},
       "CA certificate file " + empty + ": no PEM certificate in it"},
      {"CA is a key", {.CACert = key}, "CA certificate file " + key + ": no PEM certificate in it"},
      {"missing client certificate",
       {.ClientCert = missing, .ClientKey = key},
       "client certificate " + missing + ": no such file or directory"},
      {"client certificate not PEM",
       {.ClientCert = text, .ClientKey = key},
       "client certificate " + text + ": no PEM certificate in it"},
      {"missing key",
       {.ClientCert = cert, .ClientKey = missing},
       "client key " + missing + ": no such file or directory"},
      {"key not PEM",
       {.ClientCert = cert, .ClientKey = text},
       "client key " + text +
           ": no PEM private key in it (keys protected by a passphrase are not supported)"},
      {"key behind a passphrase",
       {.ClientCert = cert, .ClientKey = protected_key},
       "client key " + protected_key +
           ": no PEM private key in it (keys protected by a passphrase are not supported)"},
      {"key of another certificate",
       {.ClientCert = cert, .ClientKey = other_key},
       "client key " + other_key + ": does not match the client certificate " + cert},
      {"certificate without its key",
       {.ClientCert = cert},
       "client certificate " + cert + ": holds no private key; give the key with --client-key"},
      {"certificate with a key behind a passphrase",
       {.ClientCert = both_protected},
       "client certificate " + both_protected +
           ": holds a private key protected by a passphrase; keys protected by a passphrase are "
           "not supported"},
      {"certificate with a traditional key behind a passphrase",
       {.ClientCert = both_traditional},
       "client certificate " + both_traditional +
           ": holds a private key protected by a passphrase; keys protected by a passphrase are "
           "not supported"},
      {"key without a certificate",
       {.ClientKey = key},
       "client key " + key + ": given without a client certificate; give it with --client-cert"},
      {"a bad CA stops before the client pair is read",
       {.CACert = text, .ClientCert = cert, .ClientKey = other_key},
       "CA certificate file " + text + ": no PEM certificate in it"},
  };
  for (const Case& c : cases) {
    auto files = CheckTlsFiles(c.options);
    ASSERT_FALSE(files) << c.name;
    EXPECT_EQ(files.error().message, c.message) << c.name;
  }
}

// The braces end the life of each block's ScopedEnv objects before the next block sets its own.
TEST_F(TlsFilesTest, OpenSslVariablesApplyOnlyWithoutACaBundle) {
  {
    ScopedEnv file("SSL_CERT_FILE", ca.c_str());
    // Two folders in one value, separated by a colon; the list reaches CADir as one string,
    // unsplit.
    ScopedEnv dir_env("SSL_CERT_DIR", "/etc/company-certs:/opt/certs");
    auto files = CheckTlsFiles({});
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(files->CAFile, ca);
    EXPECT_EQ(files->CADir, "/etc/company-certs:/opt/certs");
    EXPECT_FALSE(files->OnlyCAFile);  // the built-in folder still counts, as for OpenSSL

    // The option wins over both.
    files = CheckTlsFiles({.CACert = cert});
    // The option names a different file from the variable, so the path in the result tells which
    // of the two was taken.
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(files->CAFile, cert);
    EXPECT_EQ(files->CADir, "");
    EXPECT_TRUE(files->OnlyCAFile);
  }
  {
    // The variable points at a file without PEM. The error then names the variable as well as the
    // path, since the user gave no such path on the command line.
    ScopedEnv file("SSL_CERT_FILE", text.c_str());
    auto files = CheckTlsFiles({});
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message,
              "CA certificate file from SSL_CERT_FILE " + text + ": no PEM certificate in it");
    // A bundle given by option does not read the variable's file at all.
    EXPECT_TRUE(CheckTlsFiles({.CACert = ca}));
  }
  {
    ScopedEnv file("SSL_CERT_FILE", "");  // set but empty counts as unset
    auto files = CheckTlsFiles({});
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(files->CAFile, "");
  }
}

}  // namespace
}  // namespace vantle::http
