#pragma once
// In a build with the address and undefined-behaviour sanitizers, what a program of ours started
// with a cleared environment (the torrent worker) needs so that any report ends it with a
// failure: the parent's own sanitizer options, made to halt. Empty in an ordinary build.

#include <QStringList>

namespace quorvel {

// "NAME=value" entries to add to a child's environment.
QStringList sanitizerEnvironment();

} // namespace quorvel
