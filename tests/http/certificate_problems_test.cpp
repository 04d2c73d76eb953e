// What the client says about a server certificate that does not verify: the advice to give the
// CA's certificate only when the issuer is unknown, and the real problem otherwise.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/models.hpp"
#include "concurrency/context.hpp"
#include "http/client.hpp"
#include "support/scoped_env.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

namespace vantle::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The callback writes PEM text into a memory BIO. The bytes belong to that BIO, so they are copied
// into the string before it is freed on return.
std::string Pem(const std::function<void(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  write(out.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A certificate for `key` named `san`, valid from `from` to `to` seconds around now, signed by
// `issuer_key` under `issuer` (self-signed when `issuer` is null).
CertPtr Issue(EVP_PKEY* key, const char* common_name, const char* san, long from, long to,
              X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new(), &X509_free);
  // X.509 versions are stored from zero, so 2 means version 3, the first that allows the extension
  // added below.
  X509_set_version(cert.get(), 2);
  // The mask and the + 2 keep the serial number between 2 and 65537, so it is positive.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(random() & 0xffff) + 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // For a self-signed certificate the issuer is its own subject, so the subject name has to be
  // filled in before this line.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  // A null san marks the CA itself, which needs CA:TRUE to be accepted as an issuer; other
  // certificates get the name or address that the client compares with the host.
  const char* extension = san != nullptr ? san : "CA:TRUE";
  const int nid = san != nullptr ? NID_subject_alt_name : NID_basic_constraints;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, extension);
  X509_add_ext(cert.get(), ext, -1);
  // X509_add_ext stores a copy, so the original still belongs to this function.
  X509_EXTENSION_free(ext);
  // Signing comes last because the signature covers all the fields set above; a later change would
  // make it invalid.
  X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return cert;
}

TEST(CertificateProblems, OnlyAnUnknownIssuerGetsTheCaAdvice) {
  testing::TempDir dir("vantle-cert-problems-");
  // Certificates named by this variable could change what is trusted, so it is unset for the whole
  // test.
  testing::ScopedEnv no_cert_file("SSL_CERT_FILE", nullptr);
  KeyPtr ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  KeyPtr server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  // Valid from a day ago to a day ahead, so in the "expired" case only the server's certificate is
  // out of date.
  CertPtr ca = Issue(ca_key.get(), "test CA", nullptr, -86400, 86400, nullptr, nullptr);
  const std::string ca_file =
      dir.Write("ca.pem", Pem([&](BIO* b) { PEM_write_bio_X509(b, ca.get()); }));
  // No cipher is passed, so the key is written unencrypted and the server can load it without a
  // passphrase.
  const std::string key_file = dir.Write("server.key", Pem([&](BIO* b) {
                                           PEM_write_bio_PrivateKey(b, server_key.get(), nullptr,
                                                                    nullptr, 0, nullptr, nullptr);
                                         }));
  struct Case {
    const char* name;
    const char* san;
    long from, to;
    bool trust_ca;
    std::string wanted;
    bool advice;
  };
  // Each case breaks one thing. The first is in date and trusted but names another host; the
  // second has the right address and a trusted CA but ended two days ago; the third is correct
  // except that the client is not given the CA.
  const std::vector<Case> cases = {
      {"issued to another name", "DNS:other.example", -3600, 86400, true, "is for another name (",
       false},
      {"expired", "IP:127.0.0.1", -3 * 86400, -2 * 86400, true, "expired on ", false},
      {"issuer unknown", "IP:127.0.0.1", -3600, 86400, false, "is not trusted (", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertPtr cert = Issue(server_key.get(), "server", c.san, c.from, c.to, ca.get(), ca_key.get());
    const std::string cert_file = dir.Write(
        std::string(c.name) + ".pem", Pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); }));
    // The stand-in's own certificate is replaced by the one of the case.
    auto server = testing::StandinServer::Start(
        {.tls = true, .args = {"--cert", cert_file, "--key", key_file}});
    ASSERT_TRUE(server) << server.error().message;
    TlsOptions tls;
    if (c.trust_ca) tls.CACert = ca_file;
    auto client = NewClientFromToken(
        concurrency::Context::Background(),
        {.Endpoint = (*server)->BaseURL(), .Token = testing::StandinServer::kApiToken, .Tls = tls});
    // Creating the client succeeds even in these cases; the certificate is judged when Do sends
    // the request.
    ASSERT_TRUE(client) << client.error().message;
    auto request = (*client)->NewRequest("GET", "/api/uaa/account/me", std::nullopt);
    ASSERT_TRUE(request);
    auto reply = (*client)->Do(*request, nullptr);
    ASSERT_FALSE(reply);
    const std::string& message = reply.error().message;
    const std::string host = "127.0.0.1:" + std::to_string((*server)->Port());
    EXPECT_THAT(message, HasSubstr("the certificate of " + host + " " + c.wanted)) << message;
    // In the other two cases the CA was already given, so advice to pass it would send the user
    // after the wrong problem.
    if (c.advice) {
      EXPECT_THAT(message, HasSubstr("--ca-cert FILE"));
    } else {
      EXPECT_THAT(message, Not(HasSubstr("--ca-cert")));
    }
  }
}

}  // namespace
}  // namespace vantle::http
