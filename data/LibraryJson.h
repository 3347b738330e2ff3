#pragma once
// Readers shared by the library's JSON types: required and optional keys in the platform
// encoder's form. A missing or null optional key gives an absent value; a wrong type or a
// missing required key throws JsonDecodingError.

#include "data/JsonDecodingError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel::libraryjson {

inline bool isAbsent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

QJsonObject requireObject(const QJsonValue& value, const QString& what);

QJsonValue require(const QJsonObject& object, const QString& key);

QString toString(const QJsonValue& value, const QString& key);
double toDouble(const QJsonValue& value, const QString& key);
qint64 toInt64(const QJsonValue& value, const QString& key);
QUuid toUuid(const QJsonValue& value, const QString& key);
QDateTime toDate(const QJsonValue& value, const QString& key);
QByteArray toData(const QJsonValue& value, const QString& key);
QJsonArray toArray(const QJsonValue& value, const QString& key);

inline QString requireString(const QJsonObject& o, const QString& key) { return toString(require(o, key), key); }
inline double requireDouble(const QJsonObject& o, const QString& key) { return toDouble(require(o, key), key); }
inline qint64 requireInt64(const QJsonObject& o, const QString& key) { return toInt64(require(o, key), key); }
inline QUuid requireUuid(const QJsonObject& o, const QString& key) { return toUuid(require(o, key), key); }
inline QDateTime requireDate(const QJsonObject& o, const QString& key) { return toDate(require(o, key), key); }
inline QByteArray requireData(const QJsonObject& o, const QString& key) { return toData(require(o, key), key); }

std::optional<QString> optionalString(const QJsonObject& o, const QString& key);
std::optional<double> optionalDouble(const QJsonObject& o, const QString& key);
std::optional<qint64> optionalInt64(const QJsonObject& o, const QString& key);
std::optional<QUuid> optionalUuid(const QJsonObject& o, const QString& key);
std::optional<QDateTime> optionalDate(const QJsonObject& o, const QString& key);

// A number as the platform encoder writes a Double: non-finite values have no JSON form.
QJsonValue encodeDouble(double value);

} // namespace quorvel::libraryjson
