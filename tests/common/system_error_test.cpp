/*
 * Checks that SystemError builds "operation path: reason" from an errno value, with the reason in
 * lower case or as the system spells it. ENOENT alone in the table maps to the NotFound kind; the
 * others stay Generic.
 */
#include "common/system_error.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(SystemError, OperationPathAndReasonInTheAskedCase) {
  struct Case {
    int err;
    ReasonCase letter_case;
    std::string message;
    ErrorKind kind;
  } cases[] = {
      {ENOENT, ReasonCase::Lower, "open /x: no such file or directory", ErrorKind::NotFound},
      {ENOENT, ReasonCase::AsSystem, "open /x: No such file or directory", ErrorKind::NotFound},
      {EACCES, ReasonCase::Lower, "open /x: permission denied", ErrorKind::Generic},
      {EACCES, ReasonCase::AsSystem, "open /x: Permission denied", ErrorKind::Generic},
      {ENOTDIR, ReasonCase::Lower, "open /x: not a directory", ErrorKind::Generic},
  };
  for (const auto& c : cases) {
    Error e = SystemError("open", "/x", c.err, c.letter_case);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.kind, c.kind) << c.message;
  }
  // Without a second argument the reason comes in lower case.
  EXPECT_EQ(SystemReason(EISDIR), "is a directory");
  EXPECT_EQ(SystemReason(EISDIR, ReasonCase::AsSystem), "Is a directory");
}

}  // namespace
}  // namespace vantle
