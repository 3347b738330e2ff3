#include "platform/ThreadCheck.h"

#include <QtGlobal>

#include <cstdlib>

namespace quorvel {

void failThreadCheck(const char* where)
{
    qFatal("Quorvel: %s called off its thread", where);
    std::abort(); // qFatal does not return; the compiler may not know it
}

} // namespace quorvel
