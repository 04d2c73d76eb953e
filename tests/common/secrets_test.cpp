#include "common/secrets.hpp"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(SecretNames, MarkTheUsualCarriersOfCredentialsInAnyCaseAndSpelling) {
  for (const char* name :
       {"AWS_SECRET_ACCESS_KEY", "AWS_ACCESS_KEY_ID", "GITHUB_TOKEN", "NPM_TOKEN", "DB_PASSWORD",
        "MYSQL_PASSWD", "GPG_PASSPHRASE", "GOOGLE_APPLICATION_CREDENTIALS", "SSH_PRIVATE_KEY_FILE",
        "STRIPE_API_KEY", "SIGNING_KEY", "GITLAB_PAT", "github_token", "Db_Password", "db.password",
        "deploy.api.token", "service-api-key", "signing.key"}) {
    EXPECT_TRUE(IsSecretName(name)) << name;
  }
  for (const char* name : {"HOME", "PATH", "CI_JOB_ID", "KEYBOARD", "KEY", "PATH_KEYS", "PATTERN",
                           "HOSTNAME", "SPATIAL", "java.version", "monkey"}) {
    EXPECT_FALSE(IsSecretName(name)) << name;
  }
}

TEST(RedactUrlPasswords, HidesEveryPasswordAndNothingElse) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://ci:s3cret@proxy:8080", "http://ci:***@proxy:8080"},
      {"postgres://app:dbpass@db/prod?x=a@b", "postgres://app:***@db/prod?x=a@b"},
      {"Unsupported proxy syntax in 'http://ciuser:Pr0xy@127.0.0.1:99999'",
       "Unsupported proxy syntax in 'http://ciuser:***@127.0.0.1:99999'"},
      {"a https://u:p@h/x and ftp://v:q:r@k", "a https://u:***@h/x and ftp://v:***@k"},
      {"http://user@host/path", "http://user@host/path"},
      {"http://host/p?mail=a:b@c", "http://host/p?mail=a:b@c"},
      {"no url: a:b@c", "no url: a:b@c"},
      {"://x:y@z", "://x:y@z"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrlPasswords(c.in), c.out) << c.in;
}

TEST(ReplaceControlChars, LeavesTabAndPrintableUtf8AndEscapesTheRest) {
  EXPECT_EQ(ReplaceControlChars("p\x1b]0;pwned\x07\x1b[31mred\r\n::error::forged"),
            "p\\x1b]0;pwned\\x07\\x1b[31mred\\r\\n::error::forged");
  EXPECT_EQ(ReplaceControlChars("tab\there \xc3\xa9t\xc3\xa9 \xe2\x9c\x93"),
            "tab\there \xc3\xa9t\xc3\xa9 \xe2\x9c\x93");
  EXPECT_EQ(ReplaceControlChars("del\x7f c1\xc2\x9b end\xc2"), "del\\x7f c1\\u009b end\xc2");
  EXPECT_EQ(SafeForDisplay("see http://u:pw@h\n"), "see http://u:***@h\\n");
}

}  // namespace
}  // namespace vantle
