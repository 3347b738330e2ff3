#pragma once
// Which library item a history record stands for: the first item, in the library's order, whose
// id (upper-case UUID text) or history id is the record's id; else, for a record of a local
// file, the item whose managed file has the record's address. Built once over the library's
// entries, so a lookup compares a few values and asks the file system about one item at most
// (a managed file is named by its item's id, so only that item can have it). Valid until the
// entries change. GUI thread only.

#include "data/MediaLibraryItem.h"
#include "data/MediaRecord.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace quorvel {

class MediaLibraryService;

class LibraryRecordLookup {
public:
    explicit LibraryRecordLookup(const MediaLibraryService& service);

    // The item a record may stand for, found by plain values alone. `byFile`: found through
    // the record's file name, which only its managed file's address can confirm.
    struct Candidate {
        const MediaLibraryItem* item = nullptr;
        bool byFile = false;
    };
    Candidate candidate(const MediaRecord& record) const;

    // The record's item, or nothing (a network record never has one).
    const MediaLibraryItem* item(const MediaRecord& record) const;
    // The managed file of the record's item, or nothing when there is no item or its file
    // cannot be had.
    std::optional<QUrl> managedURL(const MediaRecord& record) const { return managedURL(record, candidate(record)); }
    std::optional<QUrl> managedURL(const MediaRecord& record, const Candidate& candidate) const;

    // Follows an entry replaced where it stands (the same item, a new history id or resume
    // state); false when it cannot, and the lookup must be built again.
    bool takeReplaced(qsizetype at);

private:
    const MediaLibraryService& m_service;
    QHash<QUuid, qsizetype> m_byID;
    QHash<QString, qsizetype> m_byHistoryID;
};

} // namespace quorvel
