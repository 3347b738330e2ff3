/*
 * Stands in for the real player in session tests: calls are appended to lists or counted, and some
 * of them also edit `next`, the one snapshot that the test and the fake share. No time passes
 * here, so the change from loading to playing, buffering or reaching the end happens only when the
 * test writes it into `next` or calls play(). The lease type counts release() calls, which lets a
 * test check whether a file is still held.
 */
#pragma once
// A scripted engine for session tests: it records every call and answers snapshot() with
// `next`, which the test edits between ticks.

#include "playback/PlaybackEngine.h"
#include "playback/PlaybackFileLease.h"

#include <QList>
#include <QUrl>

#include <memory>
#include <utility>

namespace quorvel::test {

class FakePlaybackEngine final : public PlaybackEngine {
public:
    PlaybackSnapshot next{PlaybackState::idle};
    // A stop completes before the next snapshot.
    bool stopsAtOnce = false;
    // Seeks land at once.
    bool seeksLand = true;

    int stops = 0;
    QList<QUrl> opened;
    QList<double> seeks;
    QList<bool> pauses;
    QList<double> rates;
    QList<double> volumes;
    QList<QUrl> subtitles;
    QList<std::optional<QString>> audioSelections;
    QList<std::pair<std::optional<QString>, std::optional<QString>>> subtitleSelections;
    QList<std::pair<double, SubtitleSlot>> delays;
    QList<std::pair<double, SubtitleSlot>> positions;

    void open(const QUrl& url) override
    {
        opened.append(url);
        next = PlaybackSnapshot(PlaybackState::loading);
    }
    void stop() override
    {
        ++stops;
        // With stopsAtOnce false the state stays loading until the test writes idle, which models
        // a stop that is still under way.
        next = PlaybackSnapshot(stopsAtOnce ? PlaybackState::idle : PlaybackState::loading);
    }
    void setPaused(bool paused) override
    {
        pauses.append(paused);
        // Only playing can pause, and only paused or ended can resume. A call while idle or
        // loading is recorded but leaves the state alone.
        if (paused && next.state == PlaybackState::playing) {
            next.state = PlaybackState::paused;
        } else if (!paused && (next.state == PlaybackState::paused || next.state == PlaybackState::ended)) {
            next.state = PlaybackState::playing;
        }
    }
    void seek(double seconds) override
    {
        seeks.append(seconds);
        // With seeksLand false the test has to write the position itself before the seek counts as
        // arrived.
        if (seeksLand) {
            next.position = seconds;
        }
    }
    void setRate(double rate) override
    {
        rates.append(rate);
        next.rate = rate;
    }
    void setVolume(double percent) override { volumes.append(percent); }
    void addSubtitle(const QUrl& url) override { subtitles.append(url); }
    void selectAudioTrack(const std::optional<QString>& id) override { audioSelections.append(id); }
    void selectSubtitles(const std::optional<QString>& primary, const std::optional<QString>& secondary) override
    {
        subtitleSelections.append({primary, secondary});
    }
    void setSubtitleDelay(double seconds, SubtitleSlot slot) override { delays.append({seconds, slot}); }
    void setSubtitlePosition(double percent, SubtitleSlot slot) override { positions.append({percent, slot}); }
    PlaybackSnapshot snapshot() override
    {
        // Copied before the list is cleared, otherwise the caller would never see the failures.
        PlaybackSnapshot answer = next;
        next.failedSubtitleImports.clear(); // each failure is reported once
        return answer;
    }

    // The loaded medium as a playing file of `duration` seconds at `position`.
    void play(double duration, double position = 0, bool canSeek = true)
    {
        // Only these four fields change, so tracks, rate or failure ids set earlier survive.
        next.state = PlaybackState::playing;
        next.duration = duration;
        next.position = position;
        next.canSeek = canSeek;
    }
};

// A lease that counts its releases.
class FakeLease final : public PlaybackFileLease {
public:
    explicit FakeLease(QUrl url, QString name = {}) : m_url(std::move(url)), m_name(std::move(name)) {}

    QUrl url() const override { return m_url; }
    QString displayName() const override { return m_name.isEmpty() ? PlaybackFileLease::displayName() : m_name; }
    void release() override { ++releases; }

    // A count rather than a flag, so a double release shows up as 2.
    int releases = 0;

private:
    QUrl m_url;
    QString m_name;
};

inline std::shared_ptr<FakeLease> fileLease(const QString& path)
{
    return std::make_shared<FakeLease>(QUrl::fromLocalFile(path));
}

} // namespace quorvel::test
