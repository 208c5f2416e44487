// The engine itself, as the host and the tests use it: plug-ins, channels,
// links, frames, window messages and project files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrum/channel.h"
#include "kestrum/log.h"
#include "windows/keyboard.h"

struct COPYDATASTRUCT;
namespace windows {
class WindowHost;
}

namespace kestrum {

using GetTypeFn = ChannelType* (*)();
using InitDllFn = Vyr_Channel* (*)();

// A channel type the engine can create: a loaded plug-in or one of its own.
struct TypeInfo {
  ChannelType type;
  std::string file;  // the plug-in file; empty for the engine's own types
  std::function<Vyr_Channel*()> create;
  bool builtin = false;
};

struct PluginIndex;
class ChannelIndex;

struct ChannelRecord {
  std::string id;
  const TypeInfo* type = nullptr;
  std::unique_ptr<Vyr_Channel> channel;
  Vyr_List dependencies;
  bool initialized = false;
  std::string comment;  // the project's "comment" for the channel, as JSON text; kept for saving
};

// One lock over the channel graph, for the threads that touch channels
// besides the engine's own (a web transfer's worker). The engine thread holds
// it while it runs a frame or a channel, links, unlinks or destroys channels.
// It is handed out first come, first served: a worker that waits for it gets
// it before the engine's next frame, however quickly frames follow each
// other. A thread that holds it may take it again.
class KESTRUM_API GraphLock {
 public:
  GraphLock() = default;
  GraphLock(const GraphLock&) = delete;
  GraphLock& operator=(const GraphLock&) = delete;

  void lock();
  void unlock();
  bool HeldByCaller();

  // Gives up every hold the calling thread has while wait runs, then takes
  // them back: for a thread that must wait for others that need the lock.
  template <class F>
  void ReleasedWhile(F&& wait) {
    struct Back {
      GraphLock* lock;
      int held;
      ~Back() { lock->Reacquire(held); }
    } back{this, ReleaseAll()};
    wait();
  }

 private:
  int ReleaseAll();
  void Reacquire(int held);

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
  std::thread::id owner_;
  int depth_ = 0;
};

class KESTRUM_API Engine : public EngineInterface {
 public:
  Engine();
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Log& GetLog() { return log_; }

  // ---- types and plug-ins
  // dlopens every file of the folder; returns how many plug-ins were added.
  std::size_t LoadPlugins(const std::filesystem::path& folder);
  bool LoadPluginFile(const std::filesystem::path& file);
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

  // ---- channels
  // Creates a channel of a known type; null (and a log line) on failure.
  Vyr_Channel* Create(std::string_view typeNameOrGuid, std::string id = {});
  Vyr_Channel* Create(const TypeInfo& type, std::string id = {});
  // Takes a channel made elsewhere (a test's recording channel) into the graph.
  Vyr_Channel* Adopt(std::unique_ptr<Vyr_Channel> channel, const ChannelType& type, std::string id = {});
  // Removes a channel and every link to it.
  void Destroy(Vyr_Channel* channel);
  void Clear();
  Vyr_Channel* Find(std::string_view id) const;
  const ChannelRecord* RecordOf(const Vyr_Channel* channel) const;
  const std::vector<std::unique_ptr<ChannelRecord>>& Channels() const { return channels_; }
  // The type a channel was created as (null for a channel the engine does not hold).
  static const ChannelType* TypeOf(const Vyr_Channel* channel);

  // ---- links
  static const std::vector<ChildCreation>& DeclaredLinks(const Vyr_Channel* channel);
  // Fills the link (appends to a list link); false, with a log line, when the
  // link does not exist or does not accept the child's type.
  bool Link(Vyr_Channel* parent, int link, Vyr_Channel* child);
  bool Link(Vyr_Channel* parent, std::string_view displayName, Vyr_Channel* child);
  void Unlink(Vyr_Channel* parent, int link);
  // By the child's type or base type; a value link (Value, Text, Value Vector,
  // Matrix) also needs the child's class to be that value channel, since a
  // type record may name a value type as the base of a class that is none.
  static bool Accepts(const ChildCreation& link, Vyr_Channel& child);
  static std::vector<Vyr_Channel*> LinkedChildren(const Vyr_Channel* parent, int link);

  // The lock over the graph (see GraphLock).
  GraphLock& Graph() { return graph_; }

  // ---- frames and clock
  void SetRunList(std::vector<Vyr_Channel*> channels) { runList_ = std::move(channels); }
  const std::vector<Vyr_Channel*>& RunList() const { return runList_; }
  // Delivers queued window messages, then runs the run list once; advances the clock.
  void RunFrame();
  // Runs one channel now (OneTimeInitialize first if it has not had it).
  void Run(Vyr_Channel* channel);
  double Now() const { return now_; }
  std::uint64_t FrameCount() const { return frames_; }
  void SetFrameSeconds(double seconds) { frameSeconds_ = seconds; }
  double FrameSeconds() const { return frameSeconds_; }

  // ---- window messages
  void PostWindowMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
  void DispatchMessages();

  // ---- the engine's window: other programs of the user find it by its title
  // and send it WM_COPYDATA; each record is delivered at once to the
  // subscribed channels, as a message whose lParam MessageData resolves.
  bool OpenWindow(const std::u16string& title, std::string* error);
  void CloseWindow();
  // The record of the WM_COPYDATA being delivered now; null otherwise.
  const COPYDATASTRUCT* MessageData(std::uint32_t lParam) const;

  // ---- project files (JSON, see docs/project-format.md)
  // On failure returns false, sets error, and leaves the engine's graph untouched.
  bool LoadProject(const std::filesystem::path& file, std::string* error);
  bool LoadProjectText(const std::string& text, std::string* error, const std::string& origin = "project");
  // Replaces the file atomically, keeping its mode; a symbolic link is followed.
  // Refused over the file the project was loaded from when that load found
  // damaged or unread saved blocks, unless forced.
  bool SaveProject(const std::filesystem::path& file, std::string* error, bool force = false);
  // One line per channel whose saved blocks the last load found damaged or did not read.
  const std::vector<std::string>& LoadDamage() const { return loadDamage_; }
  std::string SaveProjectText();
  // Every value channel's value as JSON text.
  std::string DumpValues();
  // The project's "report": one "label: value" line per entry.
  std::string ReportText() const;

  // ---- services the engine owns (found by FindChannelByType)
  Vyr_Channel* AddService(std::unique_ptr<Vyr_Channel> channel, const ChannelType& type);

  // ---- EngineInterface
  HWND GetWindowHandle() override;
  Vyr_Channel* FindChannelByType(GUID type, int flags) override;
  void SubscribeEvents(Vyr_Channel* channel, int eventType) override;
  void UnsubscribeEvents(Vyr_Channel* channel, int eventType) override;

  // Hook for the host and engine parts that act once per frame (the clock of
  // a playing song, the device): called before the run list.
  void AddFrameHook(std::function<void(Engine&)> hook) { frameHooks_.push_back(std::move(hook)); }

  // The keyboard of this engine's window: the key state its channels read.
  windows::Keyboard& GetKeyboard() { return keyboard_; }

 private:
  friend class ProjectIO;
  Vyr_Channel* Instantiate(const TypeInfo& type, std::string id, std::vector<std::unique_ptr<ChannelRecord>>& into);
  std::string NextId(std::string_view stem);
  // Rebuilds byId_ from channels_.
  void IndexChannels();
  void Initialize(ChannelRecord& record);
  void RunOne(Vyr_Channel* channel);
  void Deliver(const WindowMessageEvent& ev);
  void PumpWindow();

  Log log_;
  GraphLock graph_;
  std::vector<std::unique_ptr<TypeInfo>> types_;
  std::vector<void*> libraries_;
  std::unique_ptr<PluginIndex> pluginIndex_;
  std::vector<std::unique_ptr<ChannelRecord>> channels_;
  std::unique_ptr<ChannelIndex> byId_;  // every record of channels_ by its id
  std::vector<std::unique_ptr<ChannelRecord>> services_;
  std::vector<Vyr_Channel*> runList_;
  struct ReportLine {
    std::string label;
    Vyr_Channel* channel;
    bool count;  // the number of elements of an array, not its value
  };
  std::vector<ReportLine> report_;
  std::string comment_;  // the project's own "comment", as JSON text
  std::filesystem::path loadedFrom_;
  std::vector<std::string> loadDamage_;
  std::vector<Vyr_Channel*> subscribers_;
  std::deque<WindowMessageEvent> messages_;
  std::vector<std::function<void(Engine&)>> frameHooks_;
  double now_ = 0.0;
  double frameSeconds_ = 1.0 / 60.0;
  std::uint64_t frames_ = 0;
  bool allInitialized_ = true;  // false while a channel in the graph may still need its one-time initialisation
  std::vector<Vyr_Channel*> frameList_;
  bool inFrame_ = false;
  std::uint64_t idCounter_ = 0;
  int window_ = 0;
  std::unique_ptr<windows::WindowHost> windowHost_;
  std::map<std::uint32_t, const COPYDATASTRUCT*> messageData_;
  std::uint32_t lastMessageData_ = 0;
  windows::Keyboard keyboard_;
};

// A type record as the engine's own types carry it: the name (bounded copy),
// the two GUIDs (its own GUID as the base unless one is given), the flag word
// 1 and the word after it 0.
KESTRUM_API ChannelType MakeChannelType(const char* name, const GUID& guid, const GUID& baseGuid);
KESTRUM_API ChannelType MakeChannelType(const char* name, const GUID& guid);

// The graph lock of a channel's engine (a process-wide one for a channel
// that belongs to no engine).
KESTRUM_API GraphLock& GraphLockOf(EngineInterface* engine);

// The engine that channels being constructed on this thread belong to.
KESTRUM_API Engine* CurrentEngine();

}  // namespace kestrum
