#pragma once
// An error that reaches the user: its code is at the same time the message key.

#include <QString>

#include <exception>
#include <string>

namespace quorvel {

class LibraryFailure : public std::exception {
public:
    explicit LibraryFailure(QString code) : m_code(std::move(code)), m_what(m_code.toStdString()) {}

    QString code() const { return m_code; }
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const LibraryFailure& a, const LibraryFailure& b) { return a.m_code == b.m_code; }

private:
    QString m_code;
    std::string m_what;
};

} // namespace quorvel
