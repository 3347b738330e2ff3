#pragma once
// The closed set of vault failures. Platform file errors (std::system_error), the JSON
// decoder's error (JsonDecodingError) and a header tag that does not verify
// (CipherAuthenticationError) travel unchanged beside it.

#include <exception>
#include <stdexcept>
#include <system_error>

namespace quorvel {

class VaultError : public std::exception {
public:
    // Declaration order is part of the contract.
    enum Code { invalidFormat, authentication, weakPassword, cancelled, invalidRange, io, locked };

    explicit VaultError(Code code) : m_code(code) {}
    Code code() const { return m_code; }
    const char* what() const noexcept override;

    friend bool operator==(const VaultError& a, const VaultError& b) { return a.m_code == b.m_code; }

private:
    Code m_code;
};

// The cipher layer's own authentication failure (a vault file's header tag did not verify).
class CipherAuthenticationError : public std::runtime_error {
public:
    CipherAuthenticationError() : std::runtime_error("authentication failure") {}
};

// The platform's "out of space" write error (file write out of space, code 640). It is a
// std::system_error with ENOSPC, so a real full disk and the capacity check look alike.
class VaultOutOfSpaceError : public std::system_error {
public:
    static constexpr int platformCode = 640;
    VaultOutOfSpaceError() : std::system_error(std::make_error_code(std::errc::no_space_on_device)) {}
};

} // namespace quorvel
