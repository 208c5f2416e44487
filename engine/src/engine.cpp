// The facade: what crosses the rooms (a channel made by the registry's type
// joining the graph, a channel leaving the graph, the scheduler and the pump)
// and the locks the public operations keep.
#include "kestrum/engine.h"

#include <exception>

#include "channel/current_engine.h"
#include "channel/failure.h"
#include "registry/builtin_types.h"

namespace kestrum {

// Null when no CurrentEngineScope is open on this thread; a scope restores the previous value on
// exit, so scopes nest.
thread_local EngineInterface* g_currentEngine = nullptr;

// The cast relies on only engines entering the scope; outside any scope this returns null.
Engine* CurrentEngine() { return static_cast<Engine*>(g_currentEngine); }

Engine::Engine()
    : EngineInterface(&log_),
      registry_(log_, [this] { return graph_.Lock().HeldByCaller(); }),
      graph_(log_),
      pump_(this, log_),
      scheduler_(this, graph_, pump_, log_) {
  // Built-in types are registered before any service is installed, and the installs run inside the
  // engine's scope so channels the services construct belong to this engine.
  for (const BuiltinType& b : BuiltinTypes()) RegisterBuiltinType(b.type, b.create);
  CurrentEngineScope scope(this, pump_.Keyboard());
  for (const auto& install : Services()) install(*this);
}

Engine::~Engine() {
  // The window is closed and the graph's channels destroyed before the services, which outlive
  // every ordinary channel.
  pump_.CloseWindow();
  Clear();
  CurrentEngineScope scope(this, pump_.Keyboard());
  std::vector<std::unique_ptr<ChannelRecord>> services;
  {
    std::lock_guard<GraphLock> hold(graph_.Lock());
    services = graph_.TakeServices();
  }
  // Services are destroyed after the lock is released, newest first, inside the engine's scope.
  for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->channel.reset();
}

// ---------------------------------------------------------------- types

// The registry is read and changed only under the graph lock, so that a
// worker's Create may load a plug-in while the engine thread looks up a type.
std::size_t Engine::LoadPlugins(const std::filesystem::path& folder) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  return registry_.LoadPlugins(folder);
}

std::size_t Engine::UsePluginFolder(const std::filesystem::path& folder) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  return registry_.UsePluginFolder(folder);
}

const TypeInfo* Engine::FindType(std::string_view nameOrGuid) const {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  return registry_.FindType(nameOrGuid);
}

const TypeInfo* Engine::FindType(const GUID& guid) const {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  return registry_.FindType(guid);
}

const TypeInfo* Engine::FindOrLoadType(std::string_view nameOrGuid) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  return registry_.FindOrLoadType(nameOrGuid);
}

std::vector<const TypeInfo*> Engine::Types() const {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  return registry_.Types();
}

const TypeInfo* Engine::RegisterBuiltinType(const ChannelType& type, std::function<Vyr_Channel*()> create) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  return registry_.RegisterBuiltinType(type, std::move(create));
}

// ---------------------------------------------------------------- channels

std::unique_ptr<ChannelRecord> Engine::Make(const TypeInfo& type, std::string id) {
  // Returns a record that is typed and attached but not yet in the graph; the caller adds it.
  std::lock_guard<GraphLock> hold(graph_.Lock());
  Vyr_Channel* made = nullptr;
  const auto fail = [&](std::string_view reason) {
    // With no id given, the log names the id the channel would get, read with PeekId so no number
    // is used up.
    log_.Error(FailureLine(id.empty() ? graph_.PeekId(type.type.typeName) : id, type.type.typeName, "create", reason));
    return nullptr;
  };
  {
    CurrentEngineScope scope(this, pump_.Keyboard());
    // Drops a note left over from an earlier create on this thread, so the one read below belongs
    // to this create.
    TakeCreateFailure();
    try {
      made = type.create();
    } catch (...) {
      return fail(ThrownReason());
    }
  }
  if (!made) {
    const std::string why = TakeCreateFailure();
    // A create that returns null without leaving a note is reported with the fixed reason.
    return fail(why.empty() ? "InitDLL returned null" : why);
  }
  auto rec = std::make_unique<ChannelRecord>();
  rec->id = id.empty() ? graph_.NextId(type.type.typeName) : std::move(id);
  rec->type = &type;
  rec->channel.reset(made);
  // Attaching as created also runs the channel's DoDependencyInit with the record's dependency
  // list.
  graph_.Attach(*rec, type.type, type.builtin, this, JoinedAs::kCreated);
  return rec;
}

Vyr_Channel* Engine::Create(std::string_view typeNameOrGuid, std::string id) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  const TypeInfo* t = FindOrLoadType(typeNameOrGuid);
  if (!t) {
    log_.Error("unknown channel type \"" + std::string(typeNameOrGuid) + "\"");
    return nullptr;
  }
  return Create(*t, std::move(id));
}

Vyr_Channel* Engine::Create(const TypeInfo& type, std::string id) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  // An explicit id already in use is refused; an empty id gets a fresh one from the graph.
  if (!id.empty() && graph_.FindChannel(id)) {
    log_.Error("a channel with id \"" + id + "\" already exists");
    return nullptr;
  }
  // A failed Make has already logged why, so only null is passed on.
  std::unique_ptr<ChannelRecord> rec = Make(type, std::move(id));
  if (!rec) return nullptr;
  Vyr_Channel* made = rec->channel.get();
  graph_.Add(std::move(rec));
  return made;
}

Vyr_Channel* Engine::Adopt(std::unique_ptr<Vyr_Channel> channel, const ChannelType& type, std::string id) {
  if (!channel) return nullptr;
  std::lock_guard<GraphLock> hold(graph_.Lock());
  if (!id.empty() && graph_.FindChannel(id)) {
    log_.Error("a channel with id \"" + id + "\" already exists");
    return nullptr;
  }
  auto rec = std::make_unique<ChannelRecord>();
  rec->id = id.empty() ? graph_.NextId(type.typeName) : std::move(id);
  // The type record comes from the registry by GUID and is null when the GUID is not registered;
  // attached as adopted, the channel keeps its maker's setup and no dependency setup runs.
  rec->type = FindType(type.typeGuid);
  rec->channel = std::move(channel);
  graph_.Attach(*rec, type, false, this, JoinedAs::kAdopted);
  Vyr_Channel* raw = rec->channel.get();
  graph_.Add(std::move(rec));
  return raw;
}

Vyr_Channel* Engine::AddService(std::unique_ptr<Vyr_Channel> channel, const ChannelType& type) {
  if (!channel) return nullptr;
  std::lock_guard<GraphLock> hold(graph_.Lock());
  auto rec = std::make_unique<ChannelRecord>();
  // Services stay outside the id index, so this id is found only through RecordOf's search of the
  // services.
  rec->id = std::string("service:") + type.typeName;
  rec->channel = std::move(channel);
  graph_.Attach(*rec, type, false, this, JoinedAs::kService);
  Vyr_Channel* raw = rec->channel.get();
  graph_.AddService(std::move(rec));
  return raw;
}

void Engine::Destroy(Vyr_Channel* channel) {
  if (!channel) return;
  std::lock_guard<GraphLock> hold(graph_.Lock());
  // Remove also drops the channel from every other channel's links and from the report; a channel
  // not in the graph, such as a service, is left alone.
  std::unique_ptr<ChannelRecord> rec = graph_.Remove(channel);
  if (!rec) return;
  // The scheduler lets go of the channel before it is destroyed.
  scheduler_.Forget(channel);
  CurrentEngineScope scope(this, pump_.Keyboard());
  // Destroying the record destroys the channel, inside the engine's scope.
  rec.reset();
  pump_.Forget(channel);
}

void Engine::Clear() {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  // Emptying the run list first leaves the scheduler holding none of the channels about to be
  // destroyed.
  scheduler_.SetRunList({});
  std::vector<std::unique_ptr<ChannelRecord>> doomed = graph_.TakeAll();
  CurrentEngineScope scope(this, pump_.Keyboard());
  // Channels are destroyed newest first, the reverse of the order they were added.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) it->reset();
  pump_.ForgetAll();
}

bool Engine::SwapIn(LoadedProject project, std::string* why) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  // A frame size the scheduler refuses leaves the current graph untouched and returns false.
  if (!scheduler_.SetFrameSize(project.frameWidth, project.frameHeight, why)) return false;
  Clear();
  // The old channels are destroyed before the loaded records take their place, and the run list is
  // set only once the graph holds its channels.
  graph_.Install(project);
  scheduler_.SetRunList(std::move(project.runList));
  return true;
}

// ---------------------------------------------------------------- messages

void Engine::PostWindowMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  pump_.Post(message, wParam, lParam);
}

void Engine::DispatchMessages() {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  pump_.Dispatch();
}

// ---------------------------------------------------------------- EngineInterface

Vyr_Channel* Engine::FindChannelByType(GUID type, int) { return graph_.FindByType(type); }

void Engine::SubscribeEvents(Vyr_Channel* channel, int eventType) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  pump_.Subscribe(channel, eventType);
}

void Engine::UnsubscribeEvents(Vyr_Channel* channel, int eventType) {
  std::lock_guard<GraphLock> hold(graph_.Lock());
  pump_.Unsubscribe(channel, eventType);
}

// ---------------------------------------------------------------- host functions

// The one place where a channel's host becomes the engine behind it.
namespace {
// Null for a null host and for any host that is not an Engine.
Engine* EngineBehind(EngineInterface* host) { return dynamic_cast<Engine*>(host); }
}  // namespace

// Every host that is no Engine shares one process-wide lock.
GraphLock& GraphLockOf(EngineInterface* engine) {
  if (Engine* e = EngineBehind(engine)) return e->Graph().Lock();
  static GraphLock* orphans = new GraphLock;  // never destroyed: workers may outlive statics
  return *orphans;
}

bool RunChannel(EngineInterface* engine, Vyr_Channel* channel) {
  Engine* e = EngineBehind(engine);
  // Without an engine behind the host nothing runs and false is returned.
  if (e == nullptr) return false;
  e->Frames().Run(channel);
  return true;
}

// Reads 0.0 when the host is no engine.
double ClockOf(EngineInterface* engine) {
  Engine* e = EngineBehind(engine);
  return e != nullptr ? e->Frames().Now() : 0.0;
}

std::string ChannelIdOf(EngineInterface* engine, const Vyr_Channel* channel) {
  Engine* e = EngineBehind(engine);
  // Empty when the host is no engine or the channel has no record there; a service's id comes from
  // its service record.
  const ChannelRecord* record = e != nullptr ? e->Graph().RecordOf(channel) : nullptr;
  return record != nullptr ? record->id : std::string();
}

}  // namespace kestrum
