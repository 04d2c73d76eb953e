#pragma once
// The VANTLE variables of an environment, and their packed form: Base64 of a JSON object, carried
// to another environment in VANTLE_CI_ENV.

#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantle::ci {

// The variable that carries a packed environment.
inline constexpr std::string_view kVantleCIEnv = "VANTLE_CI_ENV";
// The variable that carries the API token; never listed or packed.
inline constexpr std::string_view kVantleToken = "VANTLE_TOKEN";

// True for names that begin with "VANTLE" other than VANTLE_CI_ENV.
bool IsVantleVariable(std::string_view name);

// A map from variable name to value.
struct EnvironmentVariables {
  std::map<std::string, std::string> Values;

  // The packed form: the JSON object (with "<", ">" and "&" escaped) in padded standard Base64.
  Result<std::string> ToBase64() const;
  // Sets every VANTLE variable of the map in the process environment, replacing existing values.
  // Stops at the first that cannot be set and returns its error.
  Status SetVantleEnvironment() const;
  // Writes "NAME = value" lines.
  void Print(std::ostream& out = std::cout) const;
};

// The VANTLE variables of the process environment, without VANTLE_CI_ENV and VANTLE_TOKEN.
EnvironmentVariables NewEnvironmentMap();
// Unpacks a packed text; fails with the Base64 error, or a JSON error when the content is not an
// object whose values are all texts.
Result<EnvironmentVariables> NewEnvironmentMapFromBase64(std::string_view packed);
// Unpacks the value of VANTLE_CI_ENV.
Result<EnvironmentVariables> NewEnvironmentMapFromVantleEnvironment();
// Prints the VANTLE variables of the process environment.
void PrintVantleEnv(std::ostream& out = std::cout);

}  // namespace vantle::ci
