#pragma once

#include <QUrl>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>

namespace quorvel {

// Every failure of a duration probe: the file could not be read as media (code 259).
class MediaProbeError : public std::exception {
public:
    static constexpr int fileReadCorruptCode = 259;
    int code() const { return fileReadCorruptCode; }
    const char* what() const noexcept override { return "media probe failed (259)"; }
};

// Opens a local file in a headless libmpv instance to check it has tracks and read its duration.
// durationAtURL blocks its thread for at most about 12 s; cancel() may be called from any thread.
class MPVMediaProbe {
public:
    MPVMediaProbe() = default;

    void cancel() { m_cancelled.exchange(true); }
    bool isCancelled() const { return m_cancelled.load(); }

    // The duration in seconds (0 when the media does not tell), or nothing when the probe failed.
    std::optional<double> durationAtURL(const QUrl& url);

    // Tests stand in for a libmpv build that answers differently: each option's answer passes
    // through this before the probe looks at it.
    void setOptionAnswerForTesting(std::function<int(const char* name, int answer)> filter)
    {
        m_optionAnswer = std::move(filter);
    }

private:
    std::atomic<bool> m_cancelled = false;
    std::function<int(const char*, int)> m_optionAnswer;
};

} // namespace quorvel
