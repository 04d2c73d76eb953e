#pragma once
// The `auth` command group: `auth login` checks an endpoint and token against the server and
// stores them in the configuration file.

#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "command/command.hpp"
#include "common/error.hpp"

namespace vantle::commands::auth {

// Builds the `auth` group with `login`.
cli::CommandPtr Init();

// Body of `auth login`: fetches the account (a refusal leaves the file untouched), writes the
// configuration file and, once it is written, prints the user name; a failed write is returned
// without the success line. The token is never printed.
Status RunAuthLogin(command::CmdConfig& cfg);

// Writes `endpoint` and `token` of the store to the file named by its `config` key (the `config`
// option, VANTLE_CONFIG or the home configuration file), replacing what the file held.
Status WriteConfig();

// The YAML text of a stored login: exactly `endpoint`, with one trailing "/" removed, and `token`,
// each quoted where it would otherwise read as another type. Fails with "unable to encode
// configuration to YAML format".
Result<std::string> EncodeConfig(std::string_view endpoint, std::string_view token);

// Replaces the file at `path` with `content`, readable and writable by the owner only. The text
// goes to a new file in the same folder that is renamed over the old one once it is complete, so a
// failure leaves the old file whole. When no file can be created in the folder (it is not the
// user's), the file itself is made owner-only, emptied and written in place. Refused before
// anything is written, with one line naming the file: a symbolic link (and where it points),
// anything but a regular file, and a file of another user (it could not be made owner-only). A
// failed write gives "unable to write configuration"; other failures give the system's error text.
Status ReplaceFile(const std::string& path, std::string_view content);

}  // namespace vantle::commands::auth
