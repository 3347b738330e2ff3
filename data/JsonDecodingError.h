#pragma once
// The failure of reading one of the library's JSON values. The whole value fails; nothing
// partial is produced.

#include <QString>

#include <stdexcept>

namespace quorvel {

class JsonDecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, keyNotFound, dataCorrupted };

    JsonDecodingError(Kind kind, const QString& description)
        : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description) {}

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }

    static JsonDecodingError typeMismatch(const QString& key, const QString& expected)
    {
        return JsonDecodingError(Kind::typeMismatch, QStringLiteral("Expected %1 for key \"%2\".").arg(expected, key));
    }
    static JsonDecodingError keyNotFound(const QString& key)
    {
        return JsonDecodingError(Kind::keyNotFound, QStringLiteral("No value associated with key \"%1\".").arg(key));
    }

private:
    Kind m_kind;
    QString m_description;
};

} // namespace quorvel
