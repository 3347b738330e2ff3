#pragma once

#include <QString>

#include <exception>

namespace quorvel {

struct ReviewState;

// Keeps one ReviewState in a JSON file across launches. Errors reach the caller unchanged:
// std::system_error from the file system, JsonDecodingError for a file that is no state,
// and ReviewStateStore::Error for a state that is not valid.
class ReviewStateStore {
public:
    class Error : public std::exception {
    public:
        enum class Kind { fileReadCorruptFile, fileWriteUnknown };
        explicit Error(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;

    private:
        Kind m_kind;
    };

    explicit ReviewStateStore(const QString& file) : m_file(file) {}

    QString file() const { return m_file; }

    // A fresh state when no file exists; throws Error(fileReadCorruptFile) for a stored
    // state that is not valid.
    ReviewState load() const;
    // Throws Error(fileWriteUnknown) and writes nothing for a state that is not valid;
    // otherwise creates the folder chain and replaces the file atomically.
    void save(const ReviewState& state) const;

private:
    QString m_file;
};

} // namespace quorvel
