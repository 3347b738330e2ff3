#pragma once
// A value that has no JSON form in the platform encoder (a non-finite number).

#include <QString>

#include <stdexcept>

namespace quorvel {

class JsonEncodingError : public std::runtime_error {
public:
    explicit JsonEncodingError(const QString& description) : std::runtime_error(description.toStdString()) {}
};

} // namespace quorvel
