#pragma once
// Function types the watcher pipeline is given or hands out: the upload it calls and the stop
// each module returns.

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "concurrency/context.hpp"

namespace vantle::watcher {

// Uploads the files at the given local paths; an error when the upload failed. A request still
// running when `cancel` is cancelled is aborted and fails (ErrorKind::Canceled), so a stopping
// run never waits for a slow server. Called from several upload tasks at once, so implementations
// must be thread-safe. A function of the paths alone is accepted too; it cannot be aborted.
class Upload {
 public:
  using Paths = std::vector<std::string>;

  Upload() = default;
  // Implicit, so a lambda or nullptr can stand wherever an Upload is expected.
  Upload(std::nullptr_t) {}
  template <class F>
  requires std::invocable<F&, const Paths&, const concurrency::Context&> Upload(F fn)
      : fn_(std::move(fn)) {}
  template <class F>
  requires(!std::invocable<F&, const Paths&, const concurrency::Context&> &&
           std::invocable<F&, const Paths&>) Upload(F fn)
      : fn_([fn = std::move(fn)](const Paths& paths, const concurrency::Context&) mutable {
          return fn(paths);
        }) {}

  vantle::Status operator()(const Paths& paths, const concurrency::Context& cancel) const {
    return fn_(paths, cancel);
  }
  // The upload, never aborted.
  vantle::Status operator()(const Paths& paths) const {
    return fn_(paths, concurrency::Context::Background());
  }
  // True when a function is set.
  explicit operator bool() const { return static_cast<bool>(fn_); }

 private:
  std::function<vantle::Status(const Paths&, const concurrency::Context&)> fn_;
};

// Ends a started pipeline module (or the whole watcher); an error when it did not end cleanly.
using Stop = std::function<vantle::Status()>;

}  // namespace vantle::watcher
