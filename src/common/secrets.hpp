#pragma once
// What must never leave the machine or reach a person in the clear, in one place: secret-named
// values, passwords inside URLs, and control characters in texts that came from outside.

#include <string>
#include <string_view>

namespace vantle {

// The value shown or sent in place of a secret's.
inline constexpr std::string_view kMaskedValue = "***";

// Whether a name marks its value as a secret (any case; ".", "-" and "_" alike): it contains
// TOKEN, SECRET, PASSWORD, PASSWD, PASSPHRASE, CREDENTIAL, PRIVATE, API_KEY or ACCESS_KEY, or ends
// in _KEY or _PAT. Used for environment variables and for properties of test reports.
bool IsSecretName(std::string_view name);

// The text with the password of every "scheme://user:password@" in it replaced by "***"
// ("http://ci:s3cret@proxy:8080" -> "http://ci:***@proxy:8080"). A user without a password, and
// text without URLs, stay as they are.
std::string RedactUrlPasswords(std::string_view text);

// The text with every control character but tab (C0, DEL and the C1 range of UTF-8) written as a
// visible escape ("\x1b", "\n", "\r"), so a server's or a file's text cannot move the cursor, set
// a terminal title, colour the output or start a forged line in a CI log.
std::string ReplaceControlChars(std::string_view text);

// A text from outside made fit to be printed: passwords in URLs redacted, control characters
// replaced.
std::string SafeForDisplay(std::string_view text);

}  // namespace vantle
