/*
 * Maps each failure code to a fixed literal, so what() allocates nothing and cannot throw.
 */
#include "vault/VaultError.h"

namespace quorvel {

const char* VaultError::what() const noexcept
{
    switch (m_code) {
    case invalidFormat: return "vault: invalid format";
    case authentication: return "vault: authentication failed";
    case weakPassword: return "vault: weak password";
    case cancelled: return "vault: cancelled";
    case invalidRange: return "vault: invalid range";
    case io: return "vault: input/output failure";
    case locked: return "vault: locked";
    }
    // Reached only by a value outside the enumerators.
    return "vault error";
}

} // namespace quorvel
