// The vault file reader on any file that claims to be "SRKFILE1": opening and reading refuse
// with the reader's own errors only, and what opens reads within its bounds. The seeds are
// files wrapped under fuzz::masterKey() (vault_fuzz_seeds).
#include "data/JsonDecodingError.h"
#include "vault/VaultError.h"
#include "vault/VaultReader.h"
#include "vault/fuzz/FuzzSupport.h"

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::writeInput(QStringLiteral("object"),
                                          QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    try {
        VaultReader reader(path, fuzz::masterKey(), std::nullopt);
        const quint64 length = reader.length();
        if (!reader.read(length, 16).isEmpty()) {
            std::abort(); // nothing past the end
        }
        try {
            reader.read(length + 1, 1);
            std::abort();
        } catch (const VaultError& e) {
            if (e.code() != VaultError::invalidRange) {
                std::abort();
            }
        }
        if (length > 0 && reader.read(length - 1, 2).size() != 1) {
            std::abort();
        }
        reader.verify();
    } catch (const VaultError&) {
    } catch (const JsonDecodingError&) {
    } catch (const CipherAuthenticationError&) {
    }
    return 0;
}
