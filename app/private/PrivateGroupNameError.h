#pragma once
// A group name the private library refuses, with the platform's validation codes: 1570 for an
// empty or too long name, 1560 for a name another group has. Not a library failure, so the group
// editor shows its general storage message and stays open.

#include <exception>

namespace quorvel {

class PrivateGroupNameError final : public std::exception {
public:
    static constexpr int missingMandatoryProperty = 1570;
    static constexpr int multipleErrors = 1560;

    explicit PrivateGroupNameError(int code) : m_code(code) {}
    int code() const { return m_code; }
    const char* what() const noexcept override { return "private group name refused"; }

private:
    int m_code;
};

} // namespace quorvel
