// The engine itself, as the host and the tests use it: plug-ins, channels,
// links, frames, window messages and project files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/channel.h"
#include "kestrum/engine/channel_graph.h"
#include "kestrum/engine/message_pump.h"
#include "kestrum/engine/project.h"
#include "kestrum/engine/scheduler.h"
#include "kestrum/engine/type_registry.h"
#include "kestrum/host.h"
#include "kestrum/log.h"

namespace kestrum {

// The facade over the engine's rooms (type registry, channel graph,
// scheduler, message pump) that the host and the tests hold. It
// keeps what crosses rooms or holds the graph lock around another room (the
// registry is touched only under it); a room's own operations are reached
// through Graph(), Frames() and Messages(). Each operation says which thread
// may call it (docs/architecture.md, "Threads").
class KESTRUM_API Engine : public EngineInterface {
 public:
  Engine();
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Any thread.
  Log& GetLog() { return log_; }

  // ---- the rooms. Any thread; each room's operation says its own.
  ChannelGraph& Graph() { return graph_; }
  Scheduler& Frames() { return scheduler_; }
  MessagePump& Messages() { return pump_; }

  // ---- types and plug-ins: each takes the graph lock
  // dlopens every file of the folder; returns how many plug-ins were added.
  std::size_t LoadPlugins(const std::filesystem::path& folder);
  // Indexes the folder's plug-ins and loads none that the index already knows:
  // a project, or Create, loads the plug-in of a type when it first names it.
  // The index is a file in the folder, kept fresh by each file's size, time
  // and inode and written atomically; a new or changed file is loaded to learn
  // its type. Returns the number of plug-ins in the folder.
  std::size_t UsePluginFolder(const std::filesystem::path& folder);
  // By type name or GUID text.
  const TypeInfo* FindType(std::string_view nameOrGuid) const;
  const TypeInfo* FindType(const GUID& guid) const;
  // FindType, else the plug-in the folder's index names for the type.
  const TypeInfo* FindOrLoadType(std::string_view nameOrGuid);
  std::vector<const TypeInfo*> Types() const;
  // Adds one of the engine's own types (the outside channels).
  const TypeInfo* RegisterBuiltinType(const ChannelType& type, std::function<Vyr_Channel*()> create);

  // ---- channels: each takes the graph lock first
  // Creates a channel of a known type (loading its plug-in if the folder's
  // index names it); null (and a log line) on failure.
  Vyr_Channel* Create(std::string_view typeNameOrGuid, std::string id = {});
  Vyr_Channel* Create(const TypeInfo& type, std::string id = {});
  // Takes a channel made elsewhere (a test's recording channel) into the graph.
  Vyr_Channel* Adopt(std::unique_ptr<Vyr_Channel> channel, const ChannelType& type, std::string id = {});
  // Removes a channel and every link to it, and destroys it.
  void Destroy(Vyr_Channel* channel);
  // Destroys every channel.
  void Clear();

  // ---- window messages
  // Queued for the next frame. Takes the graph lock.
  void PostWindowMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
  // Engine thread; takes the graph lock.
  void DispatchMessages();

  // ---- project files (JSON, see docs/project-format.md): engine thread
  // A failed load logs its message and leaves the engine's graph untouched.
  ProjectResult LoadProject(const std::filesystem::path& file);
  ProjectResult LoadProjectText(const std::string& text, const std::string& origin = "project");
  // Replaces the file atomically, keeping its mode; a symbolic link is followed.
  // Refused over the file the project was loaded from when that load found
  // damaged or unread saved blocks, unless forced.
  // A failed save logs its message.
  ProjectResult SaveProject(const std::filesystem::path& file, bool force = false);
  // Whether a save can replace file as SaveProject does: a regular file, or
  // none yet, in a folder that takes a new file. False with the reason.
  // Any thread.
  static bool CanSaveTo(const std::filesystem::path& file, std::string* why);
  // Removes the temporary file of a save in progress, so that the old file
  // stays as it was and nothing is left beside it. Any thread, and
  // async-signal-safe: for a signal handler that then ends the process.
  static void AbandonSave();
  // The group every channel is loaded into (LoadChannel): it lives as long as the engine.
  Vyr_ChannelGroup* ChannelGroup() { return &group_; }
  std::string SaveProjectText();
  // Every value channel's value as JSON text.
  std::string DumpValues();
  // The project's "report": one "label: value" line per entry.
  std::string ReportText() const;

  // ---- services the engine owns (found by FindChannelByType): engine thread; takes the graph lock
  Vyr_Channel* AddService(std::unique_ptr<Vyr_Channel> channel, const ChannelType& type);

  // ---- EngineInterface
  // Engine thread, or a worker holding the graph lock.
  HWND GetWindowHandle() override { return pump_.WindowHandle(); }
  Vyr_Channel* FindChannelByType(GUID type, int flags) override;
  // Takes the graph lock.
  void SubscribeEvents(Vyr_Channel* channel, int eventType) override;
  void UnsubscribeEvents(Vyr_Channel* channel, int eventType) override;

 private:
  // The project loader builds a whole graph aside and swaps it in: nobody else does.
  friend class ProjectIO;
  // A channel of the type with its record, in no graph yet. Null (and a log
  // line) on failure. Takes the graph lock.
  std::unique_ptr<ChannelRecord> Make(const TypeInfo& type, std::string id);
  // Puts a loaded project in place of the engine's graph, whole: first the
  // frame size, which may refuse (false, why set, nothing changed), then the
  // records, run list and project parts. Takes the graph lock.
  bool SwapIn(LoadedProject project, std::string* why);

  // Declared in the order they must outlive each other: the log every room
  // writes to, the types every channel refers to, the group channels may
  // keep, then the channels.
  Log log_;
  TypeRegistry registry_;
  Vyr_ChannelGroup group_{this};
  ChannelGraph graph_;
  MessagePump pump_;
  Scheduler scheduler_;
};

// The engine that channels being constructed on this thread belong to.
KESTRUM_API Engine* CurrentEngine();

}  // namespace kestrum
