// Opening files named from outside (a project, an environment variable, a
// folder) when they are regular files, and only then; and reading one whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace files {

// A file read whole into memory is refused from this size on.
constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{1} << 30;

// Opens path with the given open(2) flags (any access, O_CREAT, O_TRUNC...),
// close-on-exec, never blocking in open() (a named pipe with no peer would
// hold the caller for ever) and never taking a terminal. Returns the
// descriptor in blocking mode, or -1 with errno set: the open's own error,
// EISDIR for a folder, EINVAL for anything else that is not a regular file.
int OpenRegularFile(const char* path, int flags, mode_t mode = 0666);
// The same, read-only.
int OpenRegularFile(const char* path);

// Reads the regular file at path whole into *bytes. Returns 0, or an errno
// value: those of OpenRegularFile, EFBIG for a file of kMaxWholeFileBytes or
// more, ENOMEM, or the read's own error. A file that shrinks while it is read
// gives the bytes it still had.
int ReadWholeFile(const char* path, std::string* bytes);

// A short reason for an errno value of the calls above ("not a regular file"
// for EINVAL, "1 GiB or larger" for EFBIG, else the system's text).
std::string Reason(int code);

}  // namespace files
