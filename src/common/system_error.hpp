#pragma once
// Errors of failed system calls, written "<operation> <path>: <reason>".

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle {

// How the system's reason is written. Most messages start it in lower case like the rest of ours
// ("no such file or directory"); some keep the system's capital ("No such file or directory")
// because users and scripts already read them that way.
enum class ReasonCase { Lower, AsSystem };

// The system's text for an errno value.
std::string SystemReason(int err, ReasonCase letter_case = ReasonCase::Lower);

// "<op> <path>: <reason>" with the kind NotFound for ENOENT.
Error SystemError(std::string_view op, std::string_view path, int err,
                  ReasonCase letter_case = ReasonCase::Lower);

}  // namespace vantle
