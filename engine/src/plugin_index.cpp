/*
 * Keeps a text index of the plug-in folder so that unchanged files need not be loaded at each
 * start. Engine::UsePluginFolder matches each regular file against the index from ReadPluginIndex
 * by name, size, modification time and inode. It loads only new or changed files and rewrites the
 * index through WritePluginIndex when anything differs. FindOrLoadType later loads an indexed
 * plug-in only when its type is asked for. Each index line after the header holds seven
 * tab-separated fields.
 */
#include "plugin_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "kestrum/engine.h"

namespace kestrum {
namespace {

constexpr const char* kHeader = "kestrum plug-in index 1";

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Keeps empty fields: two tabs in a row give "a", "" and "b".
  for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) out.push_back(line.substr(at, tab - at));
  out.push_back(line.substr(at));
  return out;
}

// Matches any name starting with kPluginIndexName, which also covers the index's own temporary
// files.
bool IsIndexFile(const std::string& name) { return name.rfind(kPluginIndexName, 0) == 0; }

}  // namespace

bool ReadPluginIndex(const std::filesystem::path& file, std::vector<PluginIndexEntry>* entries) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line) || line != kHeader) return false;
  while (std::getline(in, line)) {
    const auto f = Fields(line);
    // A bad line ends the read with false, and the entries read before it stay in *entries.
    if (f.size() != 7) return false;
    PluginIndexEntry e;
    e.file = f[0];
    char* end = nullptr;
    e.size = std::strtoull(f[1].c_str(), &end, 10);
    e.mtimeNs = std::strtoll(f[2].c_str(), &end, 10);
    e.inode = std::strtoull(f[3].c_str(), &end, 10);
    e.plugin = f[4] == "plugin";
    e.typeGuid = f[5];
    e.typeName = f[6];
    entries->push_back(std::move(e));
  }
  return true;
}

bool WritePluginIndex(const std::filesystem::path& file, const std::vector<PluginIndexEntry>& entries,
                      std::string* why) {
  std::ostringstream text;
  text << kHeader << '\n';
  for (const auto& e : entries)
    text << e.file << '\t' << e.size << '\t' << e.mtimeNs << '\t' << e.inode << '\t' << (e.plugin ? "plugin" : "skipped")
         << '\t' << e.typeGuid << '\t' << e.typeName << '\n';
  const std::string data = text.str();
  std::random_device random;
  // A random name opened with O_EXCL gives each writer its own temporary file, and rename then
  // swaps the index in one step.
  const std::string temp = file.string() + "." + std::to_string(random()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return *why = std::strerror(errno), false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // errno is kept before close can change it and is reported when the write or fsync failed;
  // otherwise the error reported is rename's.
  const bool ok = done == data.size() && ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    *why = std::strerror(ok ? errno : e);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- Engine

std::size_t Engine::UsePluginFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !IsIndexFile(it->path().filename().string())) files.push_back(it->path());
  // A folder that cannot be read loads nothing and keeps the previous index.
  if (ec) {
    log_.Error("plug-in folder " + folder.string() + " cannot be read: " + ec.message());
    return 0;
  }
  // Sorting fixes the order in which new plug-ins load and entries are written.
  std::sort(files.begin(), files.end());
  const std::filesystem::path indexFile = folder / kPluginIndexName;
  std::vector<PluginIndexEntry> known;
  ReadPluginIndex(indexFile, &known);

  auto index = std::make_unique<PluginIndex>();
  index->folder = folder;
  // A count that differs, as after a file is removed, is enough to rewrite the index.
  bool changed = known.size() != files.size();
  std::size_t plugins = 0;
  for (const auto& path : files) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    PluginIndexEntry now;
    now.file = path.filename().string();
    now.size = static_cast<std::uintmax_t>(st.st_size);
    // For example, 12 s and 5 ns give 12000000005.
    now.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    now.inode = st.st_ino;
    auto same = std::find_if(known.begin(), known.end(), [&](const PluginIndexEntry& e) {
      return e.file == now.file && e.size == now.size && e.mtimeNs == now.mtimeNs && e.inode == now.inode;
    });
    if (same != known.end()) {
      // An unchanged file keeps its recorded result and is not loaded here, even if it is a
      // plug-in; FindOrLoadType loads it when it is needed.
      now = *same;
    } else {
      // New or changed: load it now to learn its type; it stays loaded.
      changed = true;
      if (LoadPluginFile(path)) {
        // The last type registered is taken as the one this file added.
        const TypeInfo& t = *types_.back();
        now.plugin = true;
        now.typeGuid = GuidToString(t.type.typeGuid);
        now.typeName = t.type.typeName;
      }
    }
    plugins += now.plugin ? 1 : 0;
    index->entries.push_back(std::move(now));
  }
  if (changed) {
    std::string why;
    // A failed write is only logged, since this run already holds the fresh index in memory.
    if (!WritePluginIndex(indexFile, index->entries, &why))
      log_.Info("plug-in index " + indexFile.string() + " cannot be written (" + why +
                "); the plug-ins are read again at the next start");
  }
  pluginIndex_ = std::move(index);
  return plugins;
}

const TypeInfo* Engine::FindOrLoadType(std::string_view nameOrGuid) {
  if (const TypeInfo* t = FindType(nameOrGuid)) return t;
  if (!pluginIndex_) return nullptr;
  GUID g;
  const bool byGuid = ParseGuid(std::string(nameOrGuid), &g);
  for (const auto& e : pluginIndex_->entries) {
    if (!e.plugin) continue;
    GUID eg;
    // Text that parses as a GUID is matched only by GUID, never as a name.
    const bool match = byGuid ? ParseGuid(e.typeGuid, &eg) && eg == g : e.typeName == nameOrGuid;
    if (!match) continue;
    const std::string path = (pluginIndex_->folder / e.file).string();
    const bool loaded = std::any_of(types_.begin(), types_.end(), [&](const auto& t) { return t->file == path; });
    // A file already loaded is skipped, and the first file that loads decides the result.
    if (!loaded && LoadPluginFile(path)) return FindType(nameOrGuid);
  }
  return nullptr;
}

}  // namespace kestrum
