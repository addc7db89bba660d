// The platforms' protected stores for the GitHub token, over the platform's
// own operations, so the macOS and Windows paths run and are tested anywhere
// by selecting that platform kind on a fake and scripting its tools.
#pragma once

#include <memory>

#include "core/sys/platform.h"

namespace zib {

// The login keychain through the `security` tool: a generic password with
// service "rovurozuduza" and account "github-token". The secret goes to the
// tool on its standard input, never on its command line. 10-second limit.
std::unique_ptr<SecretStore> make_keychain_store(const Platform& platform);

// The file "token.dpapi" in the private directory, sealed with the platform's
// Data Protection, written through a "token.dpapi.tmp.<random>".
std::unique_ptr<SecretStore> make_dpapi_store(const Platform& platform);

// The IOPlatformUUID in `ioreg -rd1 -c IOPlatformExpertDevice` output.
std::optional<std::string> parse_ioreg_uuid(const std::string& text);

}  // namespace zib
