#pragma once
// Errors as values: every operation that can fail recoverably returns Result<T>.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vantle {

// What kind of failure an Error is, so callers such as retry logic can decide without parsing text.
enum class ErrorKind {
  Generic,
  Timeout,     // a time limit was reached
  Http,        // the server answered with a status outside 200..299 (see `status`)
  Transport,   // the request did not complete (connection refused, dropped, TLS failure)
  EndOfInput,  // a body or file ended where a value was expected
  NotFound,    // a file or resource does not exist
  Canceled,    // the operation was cancelled
  // Not a failure to report: the run ends with the exit status in `status` and prints nothing
  // more (`watch` passes on the status of the command it ran).
  ExitStatus,
};

// An error value: the text shown to the user plus an optional kind, HTTP status and wrapped cause.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Generic;
  int status = 0;  // HTTP status for ErrorKind::Http, exit status for ErrorKind::ExitStatus, else 0
  std::shared_ptr<const Error> cause;  // the error this one wraps, if any
  // The wait the server asked for with "Retry-After" on an HTTP error reply, if it named one.
  std::optional<std::chrono::seconds> retry_after;

  Error() = default;
  explicit Error(std::string text, ErrorKind k = ErrorKind::Generic, int http_status = 0)
      : message(std::move(text)), kind(k), status(http_status) {}

  const std::string& what() const { return message; }

  // A new error whose text is `text` and whose cause is `inner`; kind, status and the server's
  // requested wait carry over so callers can still decide on the root failure.
  static Error Wrap(std::string text, Error inner) {
    Error e(std::move(text), inner.kind, inner.status);
    e.retry_after = inner.retry_after;
    e.cause = std::make_shared<const Error>(std::move(inner));
    return e;
  }

  // The innermost error of the chain of causes.
  const Error& Root() const { return cause ? cause->Root() : *this; }
};

template <class T>
using Result = tl::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string text, ErrorKind kind = ErrorKind::Generic,
                                  int status = 0) {
  return tl::unexpected<Error>(Error(std::move(text), kind, status));
}
inline tl::unexpected<Error> Fail(Error e) {
  return tl::unexpected<Error>(std::move(e));
}

inline Status Ok() {
  return {};
}

// Ends the run with `code` as the process's exit status, printing nothing (see
// ErrorKind::ExitStatus); the command frame does the ending.
inline tl::unexpected<Error> ExitWith(int code) {
  return Fail("exit status " + std::to_string(code), ErrorKind::ExitStatus, code);
}

}  // namespace vantle

// Propagate the error of an expression yielding Result/Status; evaluates to nothing.
#define VANTLE_TRY(expr)                                                                   \
  do {                                                                                     \
    auto vantle_try_result_ = (expr);                                                      \
    if (!vantle_try_result_) return ::vantle::Fail(std::move(vantle_try_result_.error())); \
  } while (0)

#define VANTLE_CONCAT_INNER_(a, b) a##b
#define VANTLE_CONCAT_(a, b) VANTLE_CONCAT_INNER_(a, b)

// Assign-or-return: evaluate `expr` (a Result<T>); on failure return its error from the enclosing
// function, else move the value into `lhs`, which may declare a variable:
//   VANTLE_TRY_ASSIGN(auto launch, service.GetLaunch(id));
#define VANTLE_TRY_ASSIGN(lhs, expr) \
  VANTLE_TRY_ASSIGN_IMPL_(VANTLE_CONCAT_(vantle_try_value_, __LINE__), lhs, expr)
#define VANTLE_TRY_ASSIGN_IMPL_(tmp, lhs, expr)            \
  auto tmp = (expr);                                       \
  if (!tmp) return ::vantle::Fail(std::move(tmp.error())); \
  lhs = std::move(*tmp)
