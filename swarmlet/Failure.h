#pragma once

#include <stdexcept>
#include <string>

namespace quorvel::swarmlet {

// The five codes the application accepts from the worker.
inline constexpr const char* kInvalidSource = "torrent_invalid_source";
inline constexpr const char* kInvalidMetadata = "torrent_invalid_metadata";
inline constexpr const char* kMetadataTimeout = "torrent_metadata_timeout";
inline constexpr const char* kTorrentFailed = "torrent_failed";
inline constexpr const char* kDiskFull = "disk_full";

// Every failure inside the worker travels as this (or another std::exception); its
// message is one of the codes above or any other text, which maps to kTorrentFailed.
class WorkerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail_with_code(const char* code);

// The code reported for a failure message.
std::string error_code_for(const std::string& message);

} // namespace quorvel::swarmlet
