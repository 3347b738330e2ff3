/*
 * Throws codes as exception messages and checks a message against a fixed set, so other text never
 * reaches the report verbatim.
 */
#include "Failure.h"

#include <set>

namespace quorvel::swarmlet {

void fail_with_code(const char* code)
{
    throw WorkerFailure(code);
}

std::string error_code_for(const std::string& message)
{
    static const std::set<std::string> known_error_codes{
        kInvalidSource, kInvalidMetadata, kMetadataTimeout, kTorrentFailed, kDiskFull};
    return known_error_codes.count(message) ? message : std::string(kTorrentFailed);
}

} // namespace quorvel::swarmlet
