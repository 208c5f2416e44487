// The host's way to put a file into a ByteStore of a project.
#include "store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ByteStore.h"
#include "kestrum/engine.h"
#include "kestrum/sound.h"
#include "text/convert.h"

namespace kestrum {

// Checks, in order, that the channel exists, that it is a ByteStore, that the file name converts
// to ANSI, and that the file opens as a regular file; only then does it call StoreFile. A null
// error writes into a local string.
bool StoreFileInChannel(Engine& engine, const std::string& channelId, const std::filesystem::path& file,
                        std::string* error) {
  std::string local;
  std::string& why = error ? *error : local;
  Vyr_Channel* channel = engine.Graph().FindChannel(channelId);
  if (!channel) {
    why = "no channel \"" + channelId + "\" in the project";
    return false;
  }
  const ChannelType* type = ChannelGraph::TypeOf(channel);
  if (!type || type->typeGuid != kByteStoreTypeGuid) {
    why = "channel \"" + channelId + "\" is " + (type ? std::string("a \"") + type->typeName + "\"" : "untyped") +
          ", not a \"" + kByteStoreTypeName + "\"";
    return false;
  }
  // StoreFile takes an ANSI name, so a name that cannot be converted exactly is refused instead of
  // being altered.
  auto ansi = text::Utf8ToAnsiExact(file.string());
  if (!ansi) {
    why = file.string() + ": the name holds a character the ANSI code page (Windows-1252) lacks";
    return false;
  }
  // The store's own log gives only an error number: say what the system says.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  // errno is taken before close, which could change it.
  const int code = fd < 0 || ::fstat(fd, &st) != 0 ? errno : 0;
  if (fd >= 0) ::close(fd);
  if (code != 0 || !S_ISREG(st.st_mode)) {
    why = file.string() + ": " + (code != 0 ? std::strerror(code) : "not a regular file");
    return false;
  }
  // Any Error lines the store logs after the mark become the reason, joined with spaces.
  const std::uint64_t mark = engine.GetLog().Mark();
  static_cast<ByteStore*>(channel)->StoreFile(ansi->data());
  std::string errors;
  for (const LogLine& l : engine.GetLog().LinesSince(mark))
    if (l.level == LogLine::Error) errors += (errors.empty() ? "" : " ") + l.text;
  if (!errors.empty()) {
    why = file.string() + ": " + errors;
    return false;
  }
  return true;
}

bool StoreFileInProject(Engine& engine, const std::filesystem::path& project, const std::string& channelId,
                        const std::filesystem::path& file, std::string* error, bool force) {
  ProjectResult result = engine.LoadProject(project);
  // A failed store writes into result.message and clears ok, so the save is skipped and the
  // project file is left as it was.
  if (result && !StoreFileInChannel(engine, channelId, file, &result.message)) result.ok = false;
  if (result) result = engine.SaveProject(project, force);
  // The message reaches the caller only on failure.
  if (error && !result) *error = result.message;
  return result.ok;
}

}  // namespace kestrum
