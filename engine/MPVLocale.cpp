/*
 * Sets LC_NUMERIC to "C" once per process, however often it is called.
 */
#include "engine/MPVLocale.h"

#include <clocale>
#include <mutex>

namespace quorvel {

void ensureMPVNumericLocale()
{
    static std::once_flag once;
    std::call_once(once, []() { std::setlocale(LC_NUMERIC, "C"); });
}

} // namespace quorvel
