#include "kestrum/engine.h"
#include "kestrum/value_channels.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>

#include "builtin_types.h"
#include "channel_index.h"
#include "channel_state.h"
#include "json_util.h"
#include "plugin_index.h"
#include "windows/window_registry.h"
#include "windows/keyboard.h"

namespace kestrum {
namespace {
thread_local Engine* g_current = nullptr;

// Makes channels constructed in this scope belong to the engine.
class CurrentEngineScope {
 public:
  explicit CurrentEngineScope(Engine* e) : saved_(g_current), keyboard_(&e->GetKeyboard()) { g_current = e; }
  ~CurrentEngineScope() { g_current = saved_; }

 private:
  Engine* saved_;
  windows::KeyboardScope keyboard_;  // the key state the engine's channels read
};

bool IsZero(const GUID& g) { return g == GUID{}; }

// A channel's run; what it throws becomes a log line.
inline void CallGuarded(Log& log, Vyr_Channel& channel) {
  try {
    channel.CallChannel();
  } catch (const std::exception& e) {
    log.Error(std::string(channel.GetChannelName()) + ": CallChannel threw: " + e.what());
  } catch (...) {
    log.Error(std::string(channel.GetChannelName()) + ": CallChannel threw");
  }
}

std::string TypeLabel(const ChannelType& t) {
  return std::string("\"") + t.typeName + "\" (" + GuidToString(t.typeGuid) + ")";
}
}  // namespace

Engine* CurrentEngine() { return g_current; }

Engine::Engine() : EngineInterface(&log_), byId_(std::make_unique<ChannelIndex>()) {
  for (const BuiltinType& b : BuiltinTypes()) RegisterBuiltinType(b.type, b.create);
  CurrentEngineScope scope(this);
  for (const auto& install : Services()) install(*this);
}

Engine::~Engine() {
  CloseWindow();
  Clear();
  {
    CurrentEngineScope scope(this);
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) (*it)->channel.reset();
    services_.clear();
  }
  // Type records live in the libraries' static storage: drop them first.
  types_.clear();
  for (auto it = libraries_.rbegin(); it != libraries_.rend(); ++it) dlclose(*it);
}

// ---------------------------------------------------------------- types

const TypeInfo* Engine::RegisterBuiltinType(const ChannelType& type, std::function<Vyr_Channel*()> create) {
  auto info = std::make_unique<TypeInfo>();
  info->type = type;
  info->create = std::move(create);
  info->builtin = true;
  types_.push_back(std::move(info));
  return types_.back().get();
}

std::size_t Engine::LoadPlugins(const std::filesystem::path& folder) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().filename().string().rfind(kPluginIndexName, 0) != 0)
      files.push_back(it->path());
  if (ec) {
    log_.Error("plug-in folder " + folder.string() + " cannot be read: " + ec.message());
    return 0;
  }
  std::sort(files.begin(), files.end());
  std::size_t loaded = 0;
  for (const auto& f : files) loaded += LoadPluginFile(f) ? 1 : 0;
  return loaded;
}

bool Engine::LoadPluginFile(const std::filesystem::path& file) {
  const std::string name = file.string();
  auto skip = [&](const std::string& why) {
    log_.Error("plug-in " + name + " skipped: " + why);
    return false;
  };
  void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* err = dlerror();
    return skip(std::string("not a loadable library (") + (err ? err : "unknown error") + ")");
  }
  auto close = [&](const std::string& why) {
    dlclose(lib);
    return skip(why);
  };
  auto getType = reinterpret_cast<GetTypeFn>(dlsym(lib, "GetType"));
  auto initDll = reinterpret_cast<InitDllFn>(dlsym(lib, "InitDLL"));
  if (!getType) return close("no GetType export");
  if (!initDll) return close("no InitDLL export");
  ChannelType* record = nullptr;
  try {
    record = getType();
  } catch (...) {
    return close("GetType threw");
  }
  if (!record) return close("GetType returned null");
  const ChannelType type = *record;
  if (!memchr(type.typeName, '\0', sizeof type.typeName)) return close("type name is not terminated");
  if (type.typeName[0] == '\0') return close("empty type name");
  if (IsZero(type.typeGuid)) return close("type GUID is zero");
  for (const auto& t : types_) {
    if (t->type.typeGuid == type.typeGuid)
      return close("type GUID " + GuidToString(type.typeGuid) + " already provided by " +
                   (t->file.empty() ? std::string("the engine") : t->file));
    if (std::strcmp(t->type.typeName, type.typeName) == 0)
      return close(std::string("type name \"") + type.typeName + "\" already provided by " +
                   (t->file.empty() ? std::string("the engine") : t->file));
  }
  auto info = std::make_unique<TypeInfo>();
  info->type = type;
  info->file = name;
  info->create = [initDll]() { return initDll(); };
  types_.push_back(std::move(info));
  libraries_.push_back(lib);
  return true;
}

const TypeInfo* Engine::FindType(std::string_view nameOrGuid) const {
  GUID g;
  if (ParseGuid(std::string(nameOrGuid), &g)) return FindType(g);
  for (const auto& t : types_)
    if (nameOrGuid == t->type.typeName) return t.get();
  return nullptr;
}

const TypeInfo* Engine::FindType(const GUID& guid) const {
  for (const auto& t : types_)
    if (t->type.typeGuid == guid) return t.get();
  return nullptr;
}

std::vector<const TypeInfo*> Engine::Types() const {
  std::vector<const TypeInfo*> out;
  for (const auto& t : types_) out.push_back(t.get());
  return out;
}

// ---------------------------------------------------------------- channels

std::string Engine::NextId(std::string_view stem) {
  std::string s(stem);
  for (char& c : s)
    if (c == ' ') c = '-';
  for (;;) {
    std::string id = s + "-" + std::to_string(++idCounter_);
    if (!Find(id)) return id;
  }
}

Vyr_Channel* Engine::Instantiate(const TypeInfo& type, std::string id,
                                 std::vector<std::unique_ptr<ChannelRecord>>& into) {
  Vyr_Channel* made = nullptr;
  {
    CurrentEngineScope scope(this);
    try {
      made = type.create();
    } catch (const std::exception& e) {
      log_.Error("creating " + TypeLabel(type.type) + " failed: " + e.what());
      return nullptr;
    } catch (...) {
      log_.Error("creating " + TypeLabel(type.type) + " failed");
      return nullptr;
    }
  }
  if (!made) {
    log_.Error("creating " + TypeLabel(type.type) + " failed: InitDLL returned null");
    return nullptr;
  }
  auto rec = std::make_unique<ChannelRecord>();
  rec->id = id.empty() ? NextId(type.type.typeName) : std::move(id);
  rec->type = &type;
  rec->channel.reset(made);
  made->hostEngine = this;
  ChannelState& st = ChannelState::Of(*made);
  if (auto* text = type.builtin ? nullptr : dynamic_cast<Zel_StringChannel*>(made))
    st.textStart = std::make_shared<const Zel_StringChannel::Value>(TextPartOf(*text));
  st.type = type.type;
  st.typed = true;
  st.record = rec.get();
  allInitialized_ = false;
  if (st.name.empty()) st.name = type.type.typeName;  // the engine's own channels do not name themselves
  try {
    made->DoDependencyInit(&rec->dependencies);
  } catch (...) {
    log_.Error(rec->id + ": DoDependencyInit threw");
  }
  if (&into == &channels_) byId_->Add(rec.get());
  into.push_back(std::move(rec));
  return made;
}

Vyr_Channel* Engine::Create(std::string_view typeNameOrGuid, std::string id) {
  const TypeInfo* t = FindOrLoadType(typeNameOrGuid);
  if (!t) {
    log_.Error("unknown channel type \"" + std::string(typeNameOrGuid) + "\"");
    return nullptr;
  }
  return Create(*t, std::move(id));
}

Vyr_Channel* Engine::Create(const TypeInfo& type, std::string id) {
  if (!id.empty() && Find(id)) {
    log_.Error("a channel with id \"" + id + "\" already exists");
    return nullptr;
  }
  return Instantiate(type, std::move(id), channels_);
}

Vyr_Channel* Engine::Adopt(std::unique_ptr<Vyr_Channel> channel, const ChannelType& type, std::string id) {
  if (!channel) return nullptr;
  if (!id.empty() && Find(id)) {
    log_.Error("a channel with id \"" + id + "\" already exists");
    return nullptr;
  }
  auto rec = std::make_unique<ChannelRecord>();
  rec->id = id.empty() ? NextId(type.typeName) : std::move(id);
  rec->type = FindType(type.typeGuid);
  channel->hostEngine = this;
  ChannelState& st = ChannelState::Of(*channel);
  st.type = type;
  st.typed = true;
  st.record = rec.get();
  allInitialized_ = false;
  rec->channel = std::move(channel);
  Vyr_Channel* raw = rec->channel.get();
  byId_->Add(rec.get());
  channels_.push_back(std::move(rec));
  return raw;
}

void Engine::Destroy(Vyr_Channel* channel) {
  if (!channel) return;
  std::lock_guard<GraphLock> hold(graph_);
  auto it = std::find_if(channels_.begin(), channels_.end(),
                         [&](const auto& r) { return r->channel.get() == channel; });
  if (it == channels_.end()) return;
  for (auto& r : channels_) {
    for (auto& list : ChannelState::Of(*r->channel).children)
      list.erase(std::remove(list.begin(), list.end(), channel), list.end());
    ForgetValueSource(r->channel.get(), channel);
  }
  runList_.erase(std::remove(runList_.begin(), runList_.end(), channel), runList_.end());
  report_.erase(std::remove_if(report_.begin(), report_.end(), [&](const ReportLine& l) { return l.channel == channel; }),
                report_.end());
  std::unique_ptr<ChannelRecord> rec = std::move(*it);
  channels_.erase(it);
  byId_->Remove(rec.get());
  CurrentEngineScope scope(this);
  rec.reset();
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), channel), subscribers_.end());
}

void Engine::Clear() {
  std::lock_guard<GraphLock> hold(graph_);
  runList_.clear();
  report_.clear();
  comment_.clear();
  loadedFrom_.clear();
  loadDamage_.clear();
  std::vector<std::unique_ptr<ChannelRecord>> doomed;
  doomed.swap(channels_);
  byId_->Clear();
  for (auto& r : doomed)
    for (auto& list : ChannelState::Of(*r->channel).children) list.clear();
  CurrentEngineScope scope(this);
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) it->reset();
  subscribers_.clear();
}

Vyr_Channel* Engine::Find(std::string_view id) const {
  const ChannelRecord* r = byId_->Find(id);
  return r ? r->channel.get() : nullptr;
}

void Engine::IndexChannels() {
  byId_->Clear();
  for (const auto& r : channels_) byId_->Add(r.get());
}

const ChannelRecord* Engine::RecordOf(const Vyr_Channel* channel) const {
  for (const auto& r : channels_)
    if (r->channel.get() == channel) return r.get();
  for (const auto& r : services_)
    if (r->channel.get() == channel) return r.get();
  return nullptr;
}

const ChannelType* Engine::TypeOf(const Vyr_Channel* channel) {
  if (!channel) return nullptr;
  const ChannelState& st = ChannelState::Of(*channel);
  return st.typed ? &st.type : nullptr;
}

Vyr_Channel* Engine::AddService(std::unique_ptr<Vyr_Channel> channel, const ChannelType& type) {
  if (!channel) return nullptr;
  auto rec = std::make_unique<ChannelRecord>();
  rec->id = std::string("service:") + type.typeName;
  channel->hostEngine = this;
  ChannelState& st = ChannelState::Of(*channel);
  st.type = type;
  st.typed = true;
  rec->channel = std::move(channel);
  services_.push_back(std::move(rec));
  return services_.back()->channel.get();
}

// ---------------------------------------------------------------- links

const std::vector<ChildCreation>& Engine::DeclaredLinks(const Vyr_Channel* channel) {
  return ChannelState::Of(*channel).links;
}

bool Engine::Accepts(const ChildCreation& link, Vyr_Channel& child) {
  const ChannelType* type = TypeOf(&child);
  if (!type) return false;
  const GUID& want = link.acceptedType.typeGuid;
  if (want == kAnyChannelGuid) return true;
  if (type->typeGuid != want && type->baseTypeGuid != want) return false;
  if (want == kFloatChannelGuid) return dynamic_cast<Zel_FloatChannel*>(&child) != nullptr;
  if (want == kStringChannelGuid) return dynamic_cast<Zel_StringChannel*>(&child) != nullptr;
  if (want == kVectorChannelGuid) return dynamic_cast<Zel_VectorChannel*>(&child) != nullptr;
  if (want == kMatrixChannelGuid) return dynamic_cast<Zel_MatrixChannel*>(&child) != nullptr;
  return true;
}

bool Engine::Link(Vyr_Channel* parent, int link, Vyr_Channel* child) {
  if (!parent || !child) return false;
  std::lock_guard<GraphLock> hold(graph_);
  ChannelState& st = ChannelState::Of(*parent);
  const ChannelRecord* pr = RecordOf(parent);
  const std::string pid = pr ? pr->id : std::string(parent->GetChannelName());
  if (link < 0 || static_cast<std::size_t>(link) >= st.links.size()) {
    log_.Error(pid + ": no link " + std::to_string(link));
    return false;
  }
  const ChildCreation& decl = st.links[static_cast<std::size_t>(link)];
  const ChannelType* ct = TypeOf(child);
  if (!ct || !Accepts(decl, *child)) {
    log_.Error(pid + ": link " + std::to_string(link) + " \"" + decl.displayName + "\" accepts \"" +
               decl.acceptedType.typeName + "\", not " + (ct ? TypeLabel(*ct) : std::string("an untyped channel")));
    return false;
  }
  auto& slot = st.children[static_cast<std::size_t>(link)];
  if (decl.linkIndex == -1)
    slot.push_back(child);
  else
    slot.assign(1, child);
  return true;
}

bool Engine::Link(Vyr_Channel* parent, std::string_view displayName, Vyr_Channel* child) {
  if (!parent) return false;
  const auto& links = DeclaredLinks(parent);
  for (std::size_t i = 0; i < links.size(); ++i)
    if (displayName == links[i].displayName) return Link(parent, static_cast<int>(i), child);
  log_.Error(std::string(parent->GetChannelName()) + ": no link named \"" + std::string(displayName) + "\"");
  return false;
}

void Engine::Unlink(Vyr_Channel* parent, int link) {
  if (!parent) return;
  std::lock_guard<GraphLock> hold(graph_);
  ChannelState& st = ChannelState::Of(*parent);
  if (link >= 0 && static_cast<std::size_t>(link) < st.children.size()) st.children[static_cast<std::size_t>(link)].clear();
}

std::vector<Vyr_Channel*> Engine::LinkedChildren(const Vyr_Channel* parent, int link) {
  const ChannelState& st = ChannelState::Of(*parent);
  if (link < 0 || static_cast<std::size_t>(link) >= st.children.size()) return {};
  return st.children[static_cast<std::size_t>(link)];
}

// ---------------------------------------------------------------- frames

void Engine::Initialize(ChannelRecord& record) {
  if (record.initialized) return;
  record.initialized = true;
  CurrentEngineScope scope(this);
  try {
    record.channel->OneTimeInitialize();
  } catch (...) {
    log_.Error(record.id + ": OneTimeInitialize threw");
  }
}

void Engine::Run(Vyr_Channel* channel) {
  if (!channel) return;
  std::lock_guard<GraphLock> hold(graph_);
  CurrentEngineScope scope(this);
  RunOne(channel);
}

// Constant time: the channel's state leads to its record. With every channel
// of the graph initialised, not even that is needed.
void Engine::RunOne(Vyr_Channel* channel) {
  if (!channel) return;
  if (!allInitialized_) {
    ChannelRecord* record = ChannelState::Of(*channel).record;
    if (record && !record->initialized && channel->hostEngine == this) Initialize(*record);
  }
  CallGuarded(log_, *channel);
}

void Engine::RunFrame() {
  // Released at the frame's end: a worker waiting for the graph goes first.
  std::lock_guard<GraphLock> hold(graph_);
  // Channels made since the last sweep (by a load, or by a channel's run) are
  // initialised before anything runs; once all are, the sweep is skipped.
  if (!allInitialized_) {
    allInitialized_ = true;
    for (std::size_t i = 0; i < channels_.size(); ++i) Initialize(*channels_[i]);
  }
  DispatchMessages();
  for (auto& hook : frameHooks_) hook(*this);
  // The list as the frame began: a channel may change the run list while it
  // runs. The copy reuses one buffer, unless a channel runs a frame itself.
  std::vector<Vyr_Channel*> nested;
  std::vector<Vyr_Channel*>& list = inFrame_ ? nested : frameList_;
  list.assign(runList_.begin(), runList_.end());
  const bool outer = !inFrame_;
  inFrame_ = true;
  CurrentEngineScope scope(this);
  for (Vyr_Channel* c : list) {
    if (!allInitialized_)
      RunOne(c);
    else if (c)
      CallGuarded(log_, *c);
  }
  if (outer) inFrame_ = false;
  ++frames_;
  now_ = static_cast<double>(frames_) * frameSeconds_;
}

// ---------------------------------------------------------------- messages

void Engine::PostWindowMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  messages_.push_back(WindowMessageEvent{message, wParam, lParam});
}

void Engine::DispatchMessages() {
  PumpWindow();
  while (!messages_.empty()) {
    WindowMessageEvent ev = messages_.front();
    messages_.pop_front();
    Deliver(ev);
  }
}

void Engine::Deliver(const WindowMessageEvent& message) {
  CurrentEngineScope scope(this);
  WindowMessageEvent ev = message;
  // The keyboard state changes as the window takes the message, before any channel sees it.
  keyboard_.NoteKeyMessage(ev.message, ev.wParam, ev.lParam);
  const std::vector<Vyr_Channel*> targets = subscribers_;
  for (Vyr_Channel* c : targets) {
    if (std::find(subscribers_.begin(), subscribers_.end(), c) == subscribers_.end()) continue;
    try {
      c->DoEvent(1, reinterpret_cast<unsigned long>(&ev));
    } catch (...) {
      log_.Error(std::string(c->GetChannelName()) + ": DoEvent threw");
    }
  }
}

// ---------------------------------------------------------------- EngineInterface

HWND Engine::GetWindowHandle() {
  return windowHost_ ? windowHost_->Handle() : reinterpret_cast<HWND>(&window_);
}

Vyr_Channel* Engine::FindChannelByType(GUID type, int) {
  for (const auto& r : services_)
    if (TypeOf(r->channel.get())->typeGuid == type) return r->channel.get();
  for (const auto& r : channels_)
    if (TypeOf(r->channel.get())->typeGuid == type) return r->channel.get();
  return nullptr;
}

void Engine::SubscribeEvents(Vyr_Channel* channel, int eventType) {
  if (!channel || eventType != 1) return;
  if (std::find(subscribers_.begin(), subscribers_.end(), channel) == subscribers_.end())
    subscribers_.push_back(channel);
}

void Engine::UnsubscribeEvents(Vyr_Channel* channel, int eventType) {
  if (eventType != 1) return;
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), channel), subscribers_.end());
}

}  // namespace kestrum
