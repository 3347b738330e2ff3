#pragma once
// User-visible text by key. Tables are JSON objects compiled into the program
// (resources/strings/<table>.json). A key is looked up in the named table, then in the default
// table; a key found in neither is shown as itself.

#include <QString>

namespace quorvel {

QString localized(const QString& key, const QString& table = QString());

} // namespace quorvel
