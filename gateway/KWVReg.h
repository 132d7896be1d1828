// Registry settings of the client gateway: one key per provider channel below
// HKEY_LOCAL_MACHINE "\Software\VEXA Software\Lumidex\ClientGateway\" holding
// where the gateway program lies (Location, Params) and which notify server the
// channel uses (Address, Port).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa {

// The channel's key path; an empty channel is "Default".
std::string GatewayChannelKey(const std::string& Channel);

void WriteGatewayLocation(const std::string& Channel);
// False, leaving Address and Port untouched, when the channel has no key.
bool ReadProviderSettings(const std::string& Channel, std::string& Address, std::string& Port);
// False when the channel's key cannot be opened; a value that cannot be
// written raises ERegistryException.
bool WriteProviderSettings(const std::string& Channel, const std::string& Address,
                           const std::string& Port);

}  // namespace vexa

namespace vexa {

// A stored Port read as a decimal number (blanks around it and a sign
// allowed; a number past 32 bits saturates); 5500 for an empty or blank
// value, nullopt for one that is no number ("47a14").
std::optional<int64_t> StoredPortNumber(const std::string& Port);

}  // namespace vexa

namespace vexa {

// What the gateway prints without a display when the channel has no usable
// notify server address and port: what is missing and the vexareg commands
// that set it.
std::string SettingsMissingText(const std::string& Channel);

}  // namespace vexa
