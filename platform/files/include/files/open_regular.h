// Opening a file for reading when it is a regular file, and only then.
#pragma once

namespace files {

// Opens path read-only, close-on-exec, without ever blocking in open() (a
// named pipe with no writer would hold the caller for ever). Returns the
// descriptor in blocking mode, or -1 with errno set: the open's own error,
// EISDIR for a folder, EINVAL for anything else that is not a regular file.
int OpenRegularFile(const char* path);

}  // namespace files
