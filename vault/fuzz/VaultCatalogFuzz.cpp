// The catalog's plain text, as it comes out of its sealed box: decoding refuses with the
// vault's own errors only, and a catalog it accepts is written so that it reads back the same.
#include "data/JsonDecodingError.h"
#include "vault/VaultError.h"
#include "vault/VaultStore.h"

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray plain(reinterpret_cast<const char*>(data), qsizetype(size));
    VaultStore::Catalog catalog;
    try {
        catalog = VaultStore::decodeCatalog(plain);
    } catch (const VaultError&) {
        return 0;
    } catch (const JsonDecodingError&) {
        return 0;
    }
    try {
        const VaultStore::Catalog again = VaultStore::decodeCatalog(VaultStore::encodeCatalog(catalog.items, catalog.library));
        if (again.legacy || again.items != catalog.items || again.library != catalog.library) {
            std::abort();
        }
    } catch (...) {
        std::abort(); // what we accepted and wrote must read back
    }
    return 0;
}
