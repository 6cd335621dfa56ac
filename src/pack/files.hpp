// Files and folders read for packs: what a path is, a folder's names, and a
// whole file up to a limit; what the system refuses comes out as its error
// number, so that Python can raise the OSError it would raise itself.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rubric::pack {

// The system could not look at, list or read `path` (as given to it):
// `error` is its errno, ENOENT for nothing there.
class FileError : public std::runtime_error {
public:
    FileError(int error, std::string path);
    int error() const noexcept { return error_; }
    const std::string& path() const noexcept { return path_; }

private:
    int error_;
    std::string path_;
};

enum class PathKind { File, Folder, Other };

// What is at `path` (links followed); FileError when nothing is, or the
// system cannot tell.
PathKind kind_of(const std::string& path);
// Whether `path` is a folder; false for nothing there.
bool is_folder(const std::string& path);
// `folder`/`name`.
std::string joined(const std::string& folder, const std::string& name);
// The names in a folder, sorted bytewise. FileError when it cannot be listed.
std::vector<std::string> folder_names(const std::string& path);
// The whole of the regular file at `path`. Error (naming it) for something
// else there or a file of more than `limit` bytes, found while reading, so a
// file that grows meanwhile is cut off there too; FileError when it cannot
// be opened or read.
std::string read_file(const std::string& path, std::uint64_t limit);

}  // namespace rubric::pack
