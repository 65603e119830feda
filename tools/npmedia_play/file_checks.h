// The player's checks of paths before it plays: what a path names, whether
// it can be read or written, its absolute form, and directories it makes.
// POSIX calls on Linux, wide-path Win32 calls in the Windows build; reasons
// are the system's own words.
#ifndef TOOLS_NPMEDIA_PLAY_FILE_CHECKS_H_
#define TOOLS_NPMEDIA_PLAY_FILE_CHECKS_H_

#include <string>

namespace npmedia_play {

enum class PathKind { kMissing, kFile, kDirectory, kOther };

// kMissing with the reason in |*error| when the path cannot be looked at.
PathKind KindOfPath(const std::string& path, std::string* error);
// Whether the file opens for reading (it is closed again).
bool CanReadFile(const std::string& path, std::string* error);
// Whether an existing file, or a directory, may be written.
bool CanWrite(const std::string& path, std::string* error);
// The absolute path with links resolved, as a file: URL names it: "/a/b" on
// Linux, "/C:/a/b" on Windows.
bool AbsolutePathForUrl(const std::string& path,
                        std::string* absolute,
                        std::string* error);
// Makes |path| unless it exists.
bool MakeDirectory(const std::string& path, std::string* error);
// The directory part of |path|: "." without one, "/" for "/name".
std::string DirectoryOf(const std::string& path);

}  // namespace npmedia_play

#endif  // TOOLS_NPMEDIA_PLAY_FILE_CHECKS_H_
