/*
 * Decides whether torrent metadata is acceptable and classifies file paths by extension. One stage
 * walks the raw bencoded bytes, where names are still as supplied; the other goes through the
 * parsed torrent_info, whose paths are the ones libtorrent works with. Both use the same component
 * rule and reject by throwing kInvalidMetadata, so a normal return means the input passed. The
 * extension helpers do not throw such failures: they reduce a path to a short lowercase suffix, on
 * which the video test relies.
 */
#include "MetadataChecks.h"

#include "EventOutput.h"
#include "Failure.h"

#include <algorithm>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/torrent_info.hpp>
#include <nlohmann/json.hpp>
#include <set>

namespace lt = libtorrent;

namespace quorvel::swarmlet {

namespace {

// Both decode limits go to bdecode, so excessively nested or fragmented input is refused during
// decoding, before the walks below begin.
constexpr int kDecodeDepth = 80;
constexpr int kDecodeTokens = 500000;
constexpr int kMaxFilesListEntries = 10000;
constexpr int kMaxTreeDepth = 64;
constexpr int kMaxFiles = 10000;
// 2^44 bytes, which is 16 TiB.
constexpr std::int64_t kMaxTotalSize = std::int64_t(1) << 44;
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxComponentBytes = 1024;

[[noreturn]] void invalid()
{
    fail_with_code(kInvalidMetadata);
}

std::string_view sv(lt::string_view text)
{
    return {text.data(), text.size()};
}

// A node of another type becomes an empty string, which the component check rejects. The UTF-8
// check accepts an empty string, so it relies on the component check having run first.
std::string_view string_or_empty(const lt::bdecode_node& node)
{
    return node.type() == lt::bdecode_node::string_t ? sv(node.string_value()) : std::string_view();
}

void check_component_list(const lt::bdecode_node& list)
{
    for (int i = 0; i < list.list_size(); ++i) {
        if (!is_safe_path_component(string_or_empty(list.list_at(i))))
            invalid();
    }
}

// libtorrent 2.0.8 replaces bytes that are not UTF-8 when it loads names, so the names
// it would use ("*.utf-8" when present) are checked here on the raw bytes.
void check_utf8_components(const lt::bdecode_node& list)
{
    for (int i = 0; i < list.list_size(); ++i) {
        if (!is_valid_utf8(string_or_empty(list.list_at(i))))
            invalid();
    }
}

// Each letter in "attr" is a flag and "l" marks a symbolic link: "x" passes, "xl" fails. A missing
// "attr" reads as empty and passes.
void check_file_attr(const lt::bdecode_node& entry)
{
    if (sv(entry.dict_find_string_value("attr")).find('l') != std::string_view::npos)
        invalid();
}

} // namespace

bool is_safe_path_component(std::string_view component)
{
    if (component.empty() || component == "." || component == "..")
        return false;
    if (component.size() > kMaxComponentBytes)
        return false;
    // The explicit length 3 keeps the leading NUL in the search set; without it the literal would
    // end there and nothing would be searched for.
    return component.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

void validate_torrent_bytes(std::string_view bytes)
{
    lt::error_code ec;
    // The decoded nodes point into `bytes` instead of copying it, so the buffer must outlive them.
    const lt::bdecode_node top = lt::bdecode({bytes.data(), static_cast<std::ptrdiff_t>(bytes.size())},
                                             ec, nullptr, kDecodeDepth, kDecodeTokens);
    if (ec || top.type() != lt::bdecode_node::dict_t)
        invalid();
    const lt::bdecode_node info = top.dict_find_dict("info");
    if (!info)
        invalid();

    const std::string_view name = sv(info.dict_find_string_value("name"));
    if (!is_safe_path_component(name))
        invalid();
    // The UTF-8 rule applies to the preferred name: a "name" in an older encoding passes when a
    // valid "name.utf-8" stands beside it.
    const lt::bdecode_node utf8Name = info.dict_find_string("name.utf-8");
    if (!is_valid_utf8(utf8Name ? sv(utf8Name.string_value()) : name))
        invalid();

    // An absent list is no error here, since single-file torrents have none.
    if (const lt::bdecode_node files = info.dict_find_list("files")) {
        if (files.list_size() > kMaxFilesListEntries)
            invalid();
        for (int i = 0; i < files.list_size(); ++i) {
            const lt::bdecode_node entry = files.list_at(i);
            if (entry.type() != lt::bdecode_node::dict_t)
                invalid();
            check_file_attr(entry);
            const lt::bdecode_node path = entry.dict_find_list("path");
            const lt::bdecode_node utf8Path = entry.dict_find_list("path.utf-8");
            // Both lists must hold acceptable components, but only the preferred one must be
            // UTF-8, as with the name above.
            if (path)
                check_component_list(path);
            if (utf8Path)
                check_component_list(utf8Path);
            if (utf8Path)
                check_utf8_components(utf8Path);
            else if (path)
                check_utf8_components(path);
        }
    }

    if (const lt::bdecode_node tree = info.dict_find_dict("file tree"))
        validate_file_tree(tree, 0);
}

// A non-empty key is a path component and an empty key holds the properties of the file named by
// the keys above it. In {"a": {"b.mkv": {"": {...}}}}, "a" is seen at depth 0, "b.mkv" at depth 1
// and the properties at depth 2.
void validate_file_tree(const lt::bdecode_node& node, int depth)
{
    // With the root at depth 0, a file can lie under at most 64 names. This test also catches a
    // named entry whose value is not a dictionary.
    if (depth > kMaxTreeDepth || node.type() != lt::bdecode_node::dict_t)
        invalid();
    for (int i = 0; i < node.dict_size(); ++i) {
        const auto [rawKey, value] = node.dict_at(i);
        const std::string_view key = sv(rawKey);
        if (!key.empty()) {
            if (!is_safe_path_component(key) || !is_valid_utf8(key))
                invalid();
            validate_file_tree(value, depth + 1);
        } else {
            if (value.type() != lt::bdecode_node::dict_t)
                invalid();
            check_file_attr(value);
        }
    }
}

void validate_torrent_layout(const lt::torrent_info& info)
{
    const lt::file_storage& files = info.files();
    if (files.num_files() < 1 || files.num_files() > kMaxFiles)
        invalid();
    if (files.total_size() < 1 || files.total_size() > kMaxTotalSize)
        invalid();
    for (const lt::file_index_t index : files.file_range()) {
        if (files.file_flags(index) & lt::file_storage::flag_symlink)
            invalid();
        // Without a save path argument this is the path relative to the download folder, so a
        // leading slash is refused.
        const std::string path = files.file_path(index);
        if (path.size() > kMaxPathBytes || path.empty() || path.front() == '/')
            invalid();
        // Split at "/": repeated separators count as one, a trailing one leaves an
        // empty last component.
        std::size_t start = 0;
        for (;;) {
            // For "a//b", slash is 1, the component is "a", and start then moves to 3, where "b"
            // begins.
            const std::size_t slash = path.find('/', start);
            const std::string_view component(path.data() + start,
                                             (slash == std::string::npos ? path.size() : slash) - start);
            if (!is_safe_path_component(component))
                invalid();
            if (slash == std::string::npos)
                break;
            start = path.find_first_not_of('/', slash);
            if (start == std::string::npos)
                invalid(); // trailing "/"
        }
        // The result is dropped; the call is made because it throws when the path is not valid
        // UTF-8.
        to_json_text(path);
    }
}

// Returns 1 to 10 lowercase ASCII letters or digits, with "bin" as the fallback. "Show/Ep.MKV"
// gives "mkv"; "README", ".hidden", "x." and "a.tar-gz" all give "bin".
std::string storage_extension(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view extension;
    if (name != "." && name != "..") {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string_view::npos && dot != 0)
            extension = name.substr(dot + 1);
    }
    if (extension.empty() || extension.size() > 10)
        return "bin";
    std::string result;
    for (char c : extension) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit)
            return "bin";
        result += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return result;
}

// The set holds lowercase names because storage_extension lowers its result. Its fallback "bin" is
// not in the set, so a path without a usable extension is not a video.
bool is_video_path(std::string_view path)
{
    static const std::set<std::string, std::less<>> video_extensions{
        "mp4", "mkv", "mov", "m4v", "avi", "webm", "ts", "mts",
        "m2ts", "mpg", "mpeg", "wmv", "flv", "vob", "ogv", "3gp"};
    return video_extensions.count(storage_extension(path)) > 0;
}

// Compares exactly, so it expects an extension already in lowercase and without the dot, as
// storage_extension returns it.
bool is_preview_extension(std::string_view extension)
{
    return extension == "mp4" || extension == "mkv";
}

} // namespace quorvel::swarmlet
