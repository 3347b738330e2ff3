#pragma once
// The step of the skip-forward and skip-back commands, in seconds, kept in the user defaults.

#include <array>
#include <optional>

namespace quorvel {

class UserDefaults;

class SeekInterval {
public:
    enum Case : int { five = 5, ten = 10, fifteen = 15, thirty = 30, sixty = 60 };

    static constexpr const char* defaultsKey = "playback.seekIntervalSeconds";

    constexpr SeekInterval(Case value) : m_value(value) {}

    // Nothing for a raw value that is not one of the cases.
    static constexpr std::optional<SeekInterval> fromRawValue(int raw)
    {
        for (SeekInterval interval : allCases()) {
            if (interval.rawValue() == raw) {
                return interval;
            }
        }
        return std::nullopt;
    }

    static constexpr std::array<SeekInterval, 5> allCases() { return {five, ten, fifteen, thirty, sixty}; }

    // The stored interval; `ten` for anything absent or unknown.
    static SeekInterval load(const UserDefaults& defaults);

    constexpr int rawValue() const { return m_value; }
    constexpr int id() const { return m_value; }
    // Compares and switches as its case.
    constexpr operator Case() const { return m_value; }

private:
    Case m_value;
};

} // namespace quorvel
