// The "credentials" record on any bytes: decoding and checking refuse with their own errors
// only, a record that passes is written so that it reads back the same, and opening its
// recovery wrap fails or succeeds without anything else (the password wrap is left alone: its
// key derivation costs a second).
#include "data/JsonDecodingError.h"
#include "vault/VaultCredentials.h"
#include "vault/VaultError.h"
#include "vault/fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    VaultCredentials record;
    try {
        record = VaultCredentials::decode(bytes);
        record.validate();
    } catch (const VaultError&) {
        return 0;
    } catch (const JsonDecodingError&) {
        return 0;
    }
    try {
        if (!(VaultCredentials::decode(record.encoded()) == record)) {
            std::abort();
        }
    } catch (...) {
        std::abort();
    }
    try {
        record.recover(fuzz::recoveryCode());
    } catch (const VaultError&) {
    }
    return 0;
}
