// Replacing a file whole: the old file stays as it was until the new one is
// complete, the new one keeps the old one's mode, and a symbolic link is
// followed, never replaced by a file.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

namespace files {

// Where a replacement writes: the file named, or what a symbolic link there leads to.
struct ReplaceTarget {
  std::filesystem::path path;
  bool exists = false;
  struct stat existing {};
};

// False with a reason (a folder, not a regular file, a link loop...); kind
// names what the file should be ("project file") in the reason for a folder.
// A name that leads to something other than a regular file is refused even
// where its link names no path (/dev/stdout on a pipe).
bool FindReplaceTarget(const std::filesystem::path& file, const char* kind, ReplaceTarget* target, std::string* why);

// Whether ReplaceFile's temporary file can be named beside the target (a
// name too long for the folder is shortened; the path may still be too long
// for the system). False with the reason ReplaceFile would give.
bool CanCreateTempFile(const ReplaceTarget& target, std::string* why);

// Writes a temporary file beside the target through write, then renames it
// over the target. The new file keeps the old one's mode (and owner, where
// allowed); a new file follows the umask. Temporary files that an earlier
// replacement of the same target left behind when its process died are
// removed first.
bool ReplaceFile(const ReplaceTarget& target, const std::function<bool(int fd)>& write, std::string* why);

// Removes the temporary file of the replacement in progress, if there is one.
// Async-signal-safe: for a signal handler that ends the process.
void RemoveReplacementInProgress();

}  // namespace files
