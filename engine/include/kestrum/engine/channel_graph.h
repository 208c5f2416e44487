// The channel graph: the records of the channels and services an engine
// holds, their links, the lock over them, and what a project file keeps
// beside its channels (report, comment, damage).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrum/channel.h"
#include "kestrum/log.h"

namespace kestrum {

struct TypeInfo;
class ChannelIndex;

// What the graph keeps of each channel it holds.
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

// A line of the project's "report".
struct ReportLine {
  std::string label;
  Vyr_Channel* channel;
  bool count;  // the number of elements of an array, not its value
};

// A project read whole (by the project loader): its graph, built aside, and
// what it sets beside the graph (the frame size). Swapped in by one call.
struct LoadedProject {
  std::vector<std::unique_ptr<ChannelRecord>> records;
  std::vector<Vyr_Channel*> runList;
  std::vector<ReportLine> report;
  std::string comment;  // the project's own "comment", as JSON text
  std::vector<std::string> damage;
  int frameWidth = 0;
  int frameHeight = 0;
};

// How a channel joins an engine: made by it from a type, made elsewhere and
// handed over (a test's channel), or one of the engine's services, which
// belong to no graph, have no record and are never initialised.
enum class JoinedAs { kCreated, kAdopted, kService };

// Records are destroyed by the engine, which makes them its own while they go.
// Which channels the graph holds changes only through the engine (Create,
// Destroy, Clear...), which keeps the run list and the subscribers in step.
class KESTRUM_API ChannelGraph {
 public:
  explicit ChannelGraph(Log& log);
  ~ChannelGraph();
  ChannelGraph(const ChannelGraph&) = delete;
  ChannelGraph& operator=(const ChannelGraph&) = delete;

  // Any thread.
  GraphLock& Lock() const { return lock_; }

  // ---- records and ids: engine thread, or a worker holding the graph lock
  const std::vector<std::unique_ptr<ChannelRecord>>& Records() const { return channels_; }
  ChannelRecord* Find(std::string_view id) const;
  // The channel of Find's record; null when there is none.
  Vyr_Channel* FindChannel(std::string_view id) const;
  const ChannelRecord* RecordOf(const Vyr_Channel* channel) const;
  // A service first, then a graph channel.
  Vyr_Channel* FindByType(const GUID& type) const;
  // The id NextId would give now, leaving the counter.
  std::string PeekId(std::string_view stem) const;
  // A fresh id from the stem; taking it advances the counter. Holding the graph lock.
  std::string NextId(std::string_view stem);

  // False while a channel in the graph may still need its one-time initialisation.
  bool AllInitialized() const { return allInitialized_; }

  const std::vector<ReportLine>& Report() const { return report_; }
  // The project's own "comment", as JSON text.
  const std::string& Comment() const { return comment_; }
  const std::filesystem::path& LoadedFrom() const { return loadedFrom_; }
  // One line per channel whose saved blocks the last load found damaged or did not read.
  const std::vector<std::string>& LoadDamage() const { return loadDamage_; }

  // ---- links: engine thread, or a worker holding the graph lock
  static const std::vector<ChildCreation>& DeclaredLinks(const Vyr_Channel* channel);
  // Fills the link (appends to a list link); false, with a log line, when the
  // link does not exist or does not accept the child's type.
  // Takes the graph lock.
  bool Link(Vyr_Channel* parent, int link, Vyr_Channel* child);
  bool Link(Vyr_Channel* parent, std::string_view displayName, Vyr_Channel* child);
  // Takes the graph lock.
  void Unlink(Vyr_Channel* parent, int link);
  // By the child's type or base type; a value link (Value, Text, Value Vector,
  // Matrix) also needs the child's class to be that value channel, since a
  // type record may name a value type as the base of a class that is none.
  static bool Accepts(const ChildCreation& link, Vyr_Channel& child);
  static std::vector<Vyr_Channel*> LinkedChildren(const Vyr_Channel* parent, int link);
  // The type a channel was created as (null for a channel no engine holds).
  // Any thread, for a channel that stays alive meanwhile.
  static const ChannelType* TypeOf(const Vyr_Channel* channel);

 private:
  // The engine changes which channels the graph holds; the scheduler marks
  // its sweep of new channels done.
  friend class Engine;
  friend class Scheduler;

  // ---- holding the graph lock
  // The one step by which a channel joins: its engine, its type, its record
  // (not for a service) and, for a created one, its default name, its texts
  // as made and its dependencies.
  void Attach(ChannelRecord& record, const ChannelType& type, bool builtin, EngineInterface* host, JoinedAs as);
  void Add(std::unique_ptr<ChannelRecord> record);
  void AddService(std::unique_ptr<ChannelRecord> record);
  // Takes the channel's record out, with every link and report line to it.
  std::unique_ptr<ChannelRecord> Remove(const Vyr_Channel* channel);
  // Takes every record out, their links cut, with the project's parts.
  std::vector<std::unique_ptr<ChannelRecord>> TakeAll();
  std::vector<std::unique_ptr<ChannelRecord>> TakeServices();
  // Puts a loaded project's records, report, comment and damage in place of an empty graph.
  void Install(LoadedProject& loaded);
  // Engine thread.
  void SetLoadedFrom(const std::filesystem::path& file) { loadedFrom_ = file; }
  void SetAllInitialized() { allInitialized_ = true; }

  std::string FreeId(std::string_view stem, std::uint64_t* counter) const;

  void ExpectLock(const char* what) const;

  Log& log_;
  mutable GraphLock lock_;
  std::vector<std::unique_ptr<ChannelRecord>> channels_;
  std::unique_ptr<ChannelIndex> byId_;  // every record of channels_ by its id
  std::vector<std::unique_ptr<ChannelRecord>> services_;
  std::vector<ReportLine> report_;
  std::string comment_;  // the project's own "comment", as JSON text
  std::filesystem::path loadedFrom_;
  std::vector<std::string> loadDamage_;
  std::uint64_t idCounter_ = 0;
  bool allInitialized_ = true;
};

}  // namespace kestrum
