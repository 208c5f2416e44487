// Where a project can be saved: the checks a host makes before a run, and
// what a host ended by a signal does about a save in progress.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/replace_file.h"
#include "kestrum/engine.h"

namespace kestrum {

bool Engine::CanSaveTo(const std::filesystem::path& file, std::string* why) {
  if (file.empty()) return *why = "no file name", false;
  files::ReplaceTarget target;
  if (!files::FindReplaceTarget(file, "project file", &target, why)) return false;
  // The new text goes to a temporary file beside the target, renamed over it.
  const std::filesystem::path dir = target.path.has_parent_path() ? target.path.parent_path() : ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return *why = "no folder " + dir.string(), false;
  if (::access(dir.c_str(), W_OK) != 0)
    return *why = "cannot write into " + dir.string() + ": " + std::strerror(errno), false;
  return files::CanCreateTempFile(target, why);
}

void Engine::AbandonSave() { files::RemoveReplacementInProgress(); }

}  // namespace kestrum
