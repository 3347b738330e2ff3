#pragma once
// The order of a folder listing: directories first, then names as file browsers compare them
// (case-insensitive, runs of digits by value, in the user's locale); equal names keep their order.

#include "webdav/WebDAVEntry.h"

#include <QList>

namespace quorvel {

void sortWebDAVEntries(QList<WebDAVEntry>& entries);

} // namespace quorvel
