// Puts a file into a project's ByteStore, as a project author does once
// before saving the project (the host's "store" command).
#pragma once

#include <filesystem>
#include <string>

namespace kestrum {
class Engine;

// Puts a file's bytes into the ByteStore channel of this id through
// its own StoreFile, as a project author does once before saving the project.
// False, with the reason (and the store's own error lines), when it failed.
bool StoreFileInChannel(Engine& engine, const std::string& channelId, const std::filesystem::path& file,
                        std::string* error);
// Loads the project, stores the file in the channel and saves the project over
// itself; the project file is untouched when any step fails, and when its load
// found damaged or unread saved blocks unless forced.
bool StoreFileInProject(Engine& engine, const std::filesystem::path& project, const std::string& channelId,
                        const std::filesystem::path& file, std::string* error, bool force = false);

}  // namespace kestrum
