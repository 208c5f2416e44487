/*
 * Reads, writes and keeps current a plug-in folder's index file, and uses it in TypeRegistry so
 * that only the plug-ins a look-up needs get loaded. The file is a header line, then one
 * tab-separated line of seven fields per folder file, each ending in a newline. UsePluginFolder
 * builds the index at start and loads only files that are new or changed since the stored entry.
 * FindOrLoadType later loads matching files on demand and falls back once to loading every file.
 * Both rewrite the file only when an entry changed. FindOrLoadType can load nothing until
 * UsePluginFolder has succeeded, and every method expects the graph lock to be held.
 */
#include "plugin_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "files/open_regular.h"
#include "kestrum/engine/type_registry.h"

namespace kestrum {
namespace {

// ReadPluginIndex refuses any file whose first line is not exactly this text.
constexpr const char* kHeader = "kestrum plug-in index 1";

// Splits on every tab and keeps empty fields: "a\t\tb" gives three fields and a line with no tab
// gives one, so seven fields means exactly six tabs.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) out.push_back(line.substr(at, tab - at));
  out.push_back(line.substr(at));
  return out;
}

// A prefix match, so the index and its temporary files "<index>.<n>.tmp" are both left out and
// never taken for plug-ins.
bool IsIndexFile(const std::string& name) { return name.rfind(kPluginIndexName, 0) == 0; }

// A whole decimal number and nothing else.
bool Number(const std::string& text, std::uint64_t* out) {
  // Twenty digits is as long as a 64-bit value can be written. A longer value such as
  // 99999999999999999999 makes strtoull set ERANGE, which is why errno is cleared first and
  // checked after.
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  *out = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}
// One leading minus is stripped and the rest must be a plain number of at most INT64_MAX, so "-0"
// gives 0, "-9223372036854775808" is refused, and a plus sign or spaces fail.
bool SignedNumber(const std::string& text, std::int64_t* out) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint64_t n = 0;
  if (!Number(negative ? text.substr(1) : text, &n) || n > static_cast<std::uint64_t>(INT64_MAX)) return false;
  *out = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
  return true;
}

// What the index says of a file, from the type it provides (null: none).
void Describe(PluginIndexEntry* e, const TypeInfo* type) {
  // A file without a type becomes a skipped entry with an empty GUID and an empty name, which is
  // exactly the form ReadPluginIndex accepts for skipped entries.
  e->plugin = type != nullptr;
  e->typeGuid = type ? GuidToString(type->type.typeGuid) : std::string();
  e->typeName = type ? type->type.typeName : "";
}

// A failed write is only logged, because the index in memory still serves this run.
void WriteIndex(Log& log, const std::filesystem::path& file, const std::vector<PluginIndexEntry>& entries) {
  std::string why;
  if (!WritePluginIndex(file, entries, &why))
    log.Info("plug-in index " + file.string() + " cannot be written (" + why +
             "); the plug-ins are read again at the next start");
}

}  // namespace

// Any fault clears entries, so a caller never works with part of an index. A header line with no
// lines after it is a valid index with no entries.
bool ReadPluginIndex(const std::filesystem::path& file, std::vector<PluginIndexEntry>* entries, std::string* why) {
  std::string text;
  if (const int code = files::ReadWholeFile(file.c_str(), &text); code != 0) {
    *why = files::Reason(code);
    return false;
  }
  auto bad = [&](std::size_t line, const char* what) {
    *why = std::string(what) + " at line " + std::to_string(line);
    entries->clear();
    return false;
  };
  std::size_t at = 0;
  std::size_t line = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // A last line with no newline, such as one cut short by an interrupted write, counts as
    // damage.
    if (end == std::string::npos) return bad(line + 1, "an unfinished line");
    const std::string row = text.substr(at, end - at);
    at = end + 1;
    if (++line == 1) {
      if (row != kHeader) return bad(1, "not a plug-in index");
      continue;
    }
    const auto f = Fields(row);
    if (f.size() != 7) return bad(line, "a line without its 7 fields");
    PluginIndexEntry e;
    e.file = f[0];
    // The fields come in the order WritePluginIndex writes them: file name, size, modification
    // time in nanoseconds (which may be negative), inode, kind, GUID and type name.
    const bool numbers = Number(f[1], &e.size) && Number(f[3], &e.inode) && SignedNumber(f[2], &e.mtimeNs);
    GUID guid;
    e.plugin = f[4] == "plugin";
    e.typeGuid = f[5];
    e.typeName = f[6];
    // A "plugin" entry needs a GUID that parses and a name that is not empty. A "skipped" entry
    // needs both fields empty. Any other kind word fails.
    const bool described = e.plugin ? ParseGuid(e.typeGuid, &guid) && !e.typeName.empty()
                                    : f[4] == "skipped" && e.typeGuid.empty() && e.typeName.empty();
    if (e.file.empty() || !numbers || !described) return bad(line, "a damaged entry");
    entries->push_back(std::move(e));
  }
  // line stays 0 only when the text is empty.
  if (line == 0) return bad(1, "an empty file");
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
  // The random suffix together with O_EXCL makes open fail on a leftover or competing temporary,
  // rather than writing into it.
  std::random_device random;
  const std::string temp = file.string() + "." + std::to_string(random()) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return *why = std::strerror(errno), false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write is retried. A zero or failed write ends the loop, and the size check
    // below catches it.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // fsync runs before the rename so the renamed file already holds its data. errno is saved
  // because close may change it.
  const bool ok = done == data.size() && ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  // The error reported is the write's saved error, or the rename's if the write succeeded. The
  // temporary file is removed in both cases.
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    *why = std::strerror(ok ? errno : e);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- TypeRegistry

std::size_t TypeRegistry::UsePluginFolder(const std::filesystem::path& folder) {
  // Regular files are sorted by path so that new plug-ins load in a fixed order. Each file is
  // matched to a stored entry by name, size, time and inode together. A match reuses that entry
  // without loading the file, and any other file is loaded now. The result counts the entries
  // marked as plug-ins, whether they were loaded or not.
  ExpectLock("a plug-in folder indexed");
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !IsIndexFile(it->path().filename().string())) files.push_back(it->path());
  if (ec) {
    log_.Error("plug-in folder " + folder.string() + " cannot be read: " + ec.message());
    return 0;
  }
  std::sort(files.begin(), files.end());
  const std::filesystem::path indexFile = folder / kPluginIndexName;
  std::vector<PluginIndexEntry> known;
  std::string why;
  std::error_code exists;
  // The log line is written only when something exists at the index path, so a first start with no
  // index stays quiet.
  if (!ReadPluginIndex(indexFile, &known, &why) && std::filesystem::symlink_status(indexFile, exists).type() !=
                                                       std::filesystem::file_type::not_found)
    log_.Info("plug-in index " + indexFile.string() + " cannot be used (" + why + "); it is made again");

  auto index = std::make_unique<PluginIndex>();
  index->folder = folder;
  // A different count catches files that were removed, which the loop below never visits.
  bool changed = known.size() != files.size();
  std::size_t plugins = 0;
  for (const auto& path : files) {
    struct stat st {};
    // A file that cannot be stat'ed is left out of the index for this run.
    if (::stat(path.c_str(), &st) != 0) continue;
    PluginIndexEntry now;
    now.file = path.filename().string();
    now.size = static_cast<std::uintmax_t>(st.st_size);
    // For example, 5 s and 250 ns give 5000000250.
    now.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    now.inode = st.st_ino;
    auto same = std::find_if(known.begin(), known.end(), [&](const PluginIndexEntry& e) {
      return e.file == now.file && e.size == now.size && e.mtimeNs == now.mtimeNs && e.inode == now.inode;
    });
    if (same != known.end()) {
      now = *same;
    } else {
      // New or changed: load it now to learn its type; it stays loaded.
      changed = true;
      // LoadPluginFile appends the type last when it succeeds, so back() is the type just loaded.
      Describe(&now, LoadPluginFile(path) ? types_.back().get() : nullptr);
    }
    plugins += now.plugin ? 1 : 0;
    index->entries.push_back(std::move(now));
  }
  if (changed) WriteIndex(log_, indexFile, index->entries);
  // A new index starts with complete set to false, so the full fallback in FindOrLoadType can run
  // again.
  pluginIndex_ = std::move(index);
  return plugins;
}

// Types already loaded win. Otherwise, plug-in entries whose name or GUID matches are loaded in
// index order until the type appears.
const TypeInfo* TypeRegistry::FindOrLoadType(std::string_view nameOrGuid) {
  ExpectLock("a type looked up or loaded");
  if (const TypeInfo* t = FindType(nameOrGuid)) return t;
  if (!pluginIndex_) return nullptr;
  PluginIndex& index = *pluginIndex_;
  auto loadedFrom = [&](const std::string& path) -> const TypeInfo* {
    for (const auto& t : types_)
      if (t->file == path) return t.get();
    return nullptr;
  };
  // The index is kept fresh by each file's size, time and inode only: what a
  // file loaded here really provides replaces what its entry said.
  bool changed = false;
  auto learn = [&](PluginIndexEntry& e, const TypeInfo* type) {
    PluginIndexEntry now = e;
    Describe(&now, type);
    // Only a real difference marks the index as changed, so a look-up that confirms the entries
    // writes nothing.
    if (now.plugin == e.plugin && now.typeGuid == e.typeGuid && now.typeName == e.typeName) return;
    e = std::move(now);
    changed = true;
  };
  GUID g;
  // Text that parses as a GUID is matched by GUID value only, never by name, as in FindType.
  const bool byGuid = ParseGuid(std::string(nameOrGuid), &g);
  const TypeInfo* found = nullptr;
  std::vector<std::string> tried;  // each file once per look-up, so a refused one logs once
  for (auto& e : index.entries) {
    if (!e.plugin) continue;
    GUID eg;
    const bool match = byGuid ? ParseGuid(e.typeGuid, &eg) && eg == g : e.typeName == nameOrGuid;
    const std::string path = (index.folder / e.file).string();
    // A file that is already loaded is skipped, because its type already missed the FindType call
    // above.
    if (!match || loadedFrom(path)) continue;
    tried.push_back(path);
    // A refused file turns into a skipped entry, and a file that now provides a different type
    // gets that type recorded.
    learn(e, LoadPluginFile(path) ? types_.back().get() : nullptr);
    if ((found = FindType(nameOrGuid))) break;
  }
  // A type the index cannot place: every file not loaded yet is loaded, once
  // per engine, in case the index is wrong about one of them.
  if (!found && !index.complete) {
    // This is set before loading, so a later miss does not repeat the sweep even when this one
    // finds nothing.
    index.complete = true;
    for (auto& e : index.entries) {
      const std::string path = (index.folder / e.file).string();
      // Files from the first pass are not loaded again, so a refused file logs only once.
      if (std::find(tried.begin(), tried.end(), path) != tried.end()) continue;
      const TypeInfo* t = loadedFrom(path);
      // Skipped entries are tried too. For a file that is already loaded, only its entry is
      // corrected.
      if (t == nullptr && LoadPluginFile(path)) t = types_.back().get();
      learn(e, t);
    }
    found = FindType(nameOrGuid);
  }
  if (changed) WriteIndex(log_, index.folder / kPluginIndexName, index.entries);
  return found;
}

}  // namespace kestrum
