/*
 * Reads and writes one state as a whole JSON file, keeping nothing in memory but the path. load()
 * sorts bad content in two steps: what does not decode to a state raises JsonDecodingError, and a
 * state that decodes but fails isValid() raises Error. save() makes the same test before it
 * touches the disk.
 */
#include "data/ReviewStateStore.h"

#include "core/ReviewState.h"
#include "data/JsonDecodingError.h"
#include "data/WholeFile.h"
#include "platform/PersistedJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace quorvel {

const char* ReviewStateStore::Error::what() const noexcept
{
    return m_kind == Kind::fileReadCorruptFile ? "review state file is corrupt" : "review state cannot be written";
}

ReviewState ReviewStateStore::load() const
{
    if (!WholeFile::exists(m_file)) {
        return ReviewState();
    }
    // An empty file is not a missing one: it gives no JSON object and throws below.
    const QByteArray bytes = WholeFile::read(m_file);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("The review state is not a JSON object."));
    }
    const std::optional<ReviewState> state = ReviewState::fromJson(document.object());
    if (!state) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("The review state lacks a counter or has a value of the wrong type."));
    }
    if (!state->isValid()) {
        throw Error(Error::Kind::fileReadCorruptFile);
    }
    return *state;
}

void ReviewStateStore::save(const ReviewState& state) const
{
    if (!state.isValid()) {
        throw Error(Error::Kind::fileWriteUnknown);
    }
    // Comes first because replace() needs the folder to exist.
    WholeFile::createParentFolder(m_file);
    WholeFile::replace(m_file, PersistedJson::toBytes(state.toJson()));
}

} // namespace quorvel
