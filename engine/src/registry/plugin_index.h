// The index of a plug-in folder: which file provides which type, so that a
// project loads only the plug-ins it names. The index is a file in the folder,
// kept fresh by each plug-in file's size, time and inode, and written
// atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrum {

struct PluginIndexEntry {
  std::string file;  // the name in the folder
  std::uintmax_t size = 0;
  std::int64_t mtimeNs = 0;
  std::uint64_t inode = 0;
  bool plugin = false;  // false: the file is no plug-in (it was skipped)
  std::string typeGuid;
  std::string typeName;
};

struct PluginIndex {
  std::filesystem::path folder;
  std::vector<PluginIndexEntry> entries;  // by file name
  bool complete = false;  // every file of the folder has been loaded, or tried
};

// The index file's name; LoadPlugins skips it and its temporary files.
constexpr const char* kPluginIndexName = ".kestrum-plugin-index";

// False, with no entries and the reason, for an index that is missing, is no
// regular file, is too large or is damaged in any way.
bool ReadPluginIndex(const std::filesystem::path& file, std::vector<PluginIndexEntry>* entries, std::string* why);
// Writes a temporary file beside the index and renames it over it.
bool WritePluginIndex(const std::filesystem::path& file, const std::vector<PluginIndexEntry>& entries,
                      std::string* why);

}  // namespace kestrum
