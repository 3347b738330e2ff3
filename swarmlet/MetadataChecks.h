#pragma once

#include <libtorrent/fwd.hpp>
#include <string>
#include <string_view>


namespace quorvel::swarmlet {

// Checks of metadata that comes from outside; every failure is kInvalidMetadata.

bool is_safe_path_component(std::string_view component);

// Structural check of the raw bencoded torrent, before the library loads it.
void validate_torrent_bytes(std::string_view bytes);

// Recursive check of a version-2 "file tree" dictionary.
void validate_file_tree(const libtorrent::bdecode_node& node, int depth);

// Check of the file list as the library loaded it.
void validate_torrent_layout(const libtorrent::torrent_info& info);

// The lower-case extension used in payload file names, "bin" when there is no usable one.
std::string storage_extension(std::string_view path);

bool is_video_path(std::string_view path);

// Files of these extensions can be previewed while they download.
bool is_preview_extension(std::string_view extension);

} // namespace quorvel::swarmlet
