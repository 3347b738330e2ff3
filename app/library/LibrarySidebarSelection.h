/*
 * Names the chosen sidebar entry as a small comparable value, in which only a group carries an
 * identifier. The other factories leave it null, so the memberwise comparison makes two values of
 * one such kind equal.
 */
#pragma once
// The identity of one entry of the library sidebar.

#include <QUuid>

namespace quorvel {

struct LibrarySidebarSelection {
    enum class Kind { all, ungrouped, history, downloads, group };

    Kind kind = Kind::all;
    QUuid groupID; // for `group` only

    static LibrarySidebarSelection all() { return {Kind::all, {}}; }
    static LibrarySidebarSelection ungrouped() { return {Kind::ungrouped, {}}; }
    static LibrarySidebarSelection history() { return {Kind::history, {}}; }
    static LibrarySidebarSelection downloads() { return {Kind::downloads, {}}; }
    static LibrarySidebarSelection group(const QUuid& id) { return {Kind::group, id}; }

    friend bool operator==(const LibrarySidebarSelection&, const LibrarySidebarSelection&) = default;
};

} // namespace quorvel
