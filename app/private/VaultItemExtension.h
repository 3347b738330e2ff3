#pragma once
// The file extension a vault item shows to readers that pick a format by it (the player's stream
// address, the cover frame loader): both must agree on it, and on how an address carries it.

#include "vault/VaultItem.h"

#include <QString>

namespace quorvel {

// The extension as the platform sees it: the last component's text after its last dot, none
// for a name that only starts with one.
QString pathExtension(const QString& path);

// The extension of the item's former library file, else of its name.
QString vaultItemExtension(const VaultItem& item);

// The extension as an address ends with it: ASCII letters and digits only, at most 12, case kept.
QString cleanExtension(const QString& extension);

} // namespace quorvel
