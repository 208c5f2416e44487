/*
 * Owns the graph's channel records and services, gives out fresh ids, attaches new channels to
 * their engine and keeps the links between parents and children. Records are owned by channels_
 * and found by id through byId_, which Add, Remove, TakeAll and Install keep in step with
 * channels_. The changing operations expect the caller to hold the graph lock, while Link and
 * Unlink take it themselves.
 */
#include "kestrum/engine/channel_graph.h"

#include <algorithm>

#include "channel/channel_state.h"
#include "channel/failure.h"
#include "graph/channel_index.h"
#include "graph/thread_rule.h"
#include "kestrum/value_channels.h"
#include "registry/builtin_types.h"
#include "values/json_util.h"

namespace kestrum {
namespace {

// Names a type by quoted name and GUID text, for link errors.
std::string TypeLabel(const ChannelType& t) {
  return std::string("\"") + t.typeName + "\" (" + GuidToString(t.typeGuid) + ")";
}

}  // namespace

ChannelGraph::ChannelGraph(Log& log) : log_(log), byId_(std::make_unique<ChannelIndex>()) {}

ChannelGraph::~ChannelGraph() = default;

void ChannelGraph::ExpectLock([[maybe_unused]] const char* what) const {
  KESTRUM_EXPECT_GRAPH_LOCK(lock_.HeldByCaller(), what);
}

// ---------------------------------------------------------------- records

std::string ChannelGraph::NextId(std::string_view stem) {
  ExpectLock("an id taken");
  return FreeId(stem, &idCounter_);
}

// Works on a copy of the counter, so it shows the id NextId would give now without using up a
// number.
std::string ChannelGraph::PeekId(std::string_view stem) const {
  std::uint64_t counter = idCounter_;
  return FreeId(stem, &counter);
}

// Spaces in the stem become hyphens and the counter is raised until the id is not in the index;
// with stem "Float Value" and counter 4, "Float-Value-5" is tried first, then "Float-Value-6" if
// that is taken.
std::string ChannelGraph::FreeId(std::string_view stem, std::uint64_t* counter) const {
  std::string s(stem);
  for (char& c : s)
    if (c == ' ') c = '-';
  for (;;) {
    std::string id = s + "-" + std::to_string(++*counter);
    if (!Find(id)) return id;
  }
}

void ChannelGraph::Attach(ChannelRecord& record, const ChannelType& type, bool builtin, EngineInterface* host,
                          JoinedAs as) {
  ExpectLock("a channel attached");
  Vyr_Channel* made = record.channel.get();
  // Every kind of joining sets the host and the type; only a created, non-builtin string channel
  // keeps a copy of its starting texts.
  made->hostEngine = host;
  ChannelState& st = ChannelState::Of(*made);
  if (as == JoinedAs::kCreated)
    if (auto* text = builtin ? nullptr : dynamic_cast<Zel_StringChannel*>(made))
      st.textStart = std::make_shared<const Zel_StringChannel::Value>(TextPartOf(*text));
  st.type = type;
  st.typed = true;
  // A service is no part of the graph: no record leads to it, and no frame initialises it.
  if (as == JoinedAs::kService) return;
  st.record = &record;
  // A new graph channel marks the graph as not all initialised.
  allInitialized_ = false;
  // A channel handed over was set up by whoever made it.
  if (as != JoinedAs::kCreated) return;
  if (st.name.empty()) st.name = type.typeName;  // the engine's own channels do not name themselves
  // A throwing DoDependencyInit is logged as the channel's failure, and the channel stays
  // attached.
  Guarded(log_, *made, "DoDependencyInit", [&] { made->DoDependencyInit(&record.dependencies); });
}

void ChannelGraph::Add(std::unique_ptr<ChannelRecord> record) {
  ExpectLock("a channel added");
  // The index keeps a raw pointer; the record's address holds while channels_ owns it through the
  // unique_ptr.
  byId_->Add(record.get());
  channels_.push_back(std::move(record));
}

void ChannelGraph::AddService(std::unique_ptr<ChannelRecord> record) {
  ExpectLock("a service added");
  // Services go to their own list and never into the id index.
  services_.push_back(std::move(record));
}

std::unique_ptr<ChannelRecord> ChannelGraph::Remove(const Vyr_Channel* channel) {
  ExpectLock("a channel removed");
  auto it = std::find_if(channels_.begin(), channels_.end(),
                         [&](const auto& r) { return r->channel.get() == channel; });
  if (it == channels_.end()) return nullptr;
  // Before the record leaves, every other channel drops the removed one from its links and value
  // sources, and its report lines go, so nothing left in the graph points at it.
  for (auto& r : channels_) {
    for (auto& list : ChannelState::Of(*r->channel).children)
      list.erase(std::remove(list.begin(), list.end(), channel), list.end());
    ForgetValueSource(r->channel.get(), channel);
  }
  report_.erase(std::remove_if(report_.begin(), report_.end(), [&](const ReportLine& l) { return l.channel == channel; }),
                report_.end());
  std::unique_ptr<ChannelRecord> rec = std::move(*it);
  channels_.erase(it);
  // Index removal hashes the record's id again, so the id must still be the one it was added
  // under.
  byId_->Remove(rec.get());
  return rec;
}

std::vector<std::unique_ptr<ChannelRecord>> ChannelGraph::TakeAll() {
  ExpectLock("the channels taken out");
  report_.clear();
  comment_.clear();
  loadedFrom_.clear();
  loadDamage_.clear();
  std::vector<std::unique_ptr<ChannelRecord>> doomed;
  doomed.swap(channels_);
  byId_->Clear();
  // Every channel's link lists are emptied before any is destroyed, so no link points to a channel
  // destroyed before it. Services are not taken here; TakeServices takes them.
  for (auto& r : doomed)
    for (auto& list : ChannelState::Of(*r->channel).children) list.clear();
  return doomed;
}

std::vector<std::unique_ptr<ChannelRecord>> ChannelGraph::TakeServices() {
  ExpectLock("the services taken out");
  std::vector<std::unique_ptr<ChannelRecord>> out;
  out.swap(services_);
  return out;
}

void ChannelGraph::Install(LoadedProject& loaded) {
  ExpectLock("a loaded graph installed");
  // Replaces channels_ wholesale, which is why SwapIn clears the graph first; the index is then
  // rebuilt from the loaded records.
  channels_ = std::move(loaded.records);
  byId_->Clear();
  for (const auto& r : channels_) byId_->Add(r.get());
  report_ = std::move(loaded.report);
  comment_ = std::move(loaded.comment);
  loadedFrom_.clear();
  loadDamage_ = std::move(loaded.damage);
}

ChannelRecord* ChannelGraph::Find(std::string_view id) const { return byId_->Find(id); }

Vyr_Channel* ChannelGraph::FindChannel(std::string_view id) const {
  const ChannelRecord* r = Find(id);
  return r ? r->channel.get() : nullptr;
}

const ChannelRecord* ChannelGraph::RecordOf(const Vyr_Channel* channel) const {
  if (!channel) return nullptr;
  // A channel points to its record; the index says whether the record is one
  // of this graph's (not one built aside, taken out, or another engine's).
  if (const ChannelRecord* r = ChannelState::Of(*channel).record)
    return r->channel.get() == channel && byId_->Find(r->id) == r ? r : nullptr;
  // A channel with no record is looked for among the services.
  for (const auto& r : services_)
    if (r->channel.get() == channel) return r.get();
  return nullptr;
}

Vyr_Channel* ChannelGraph::FindByType(const GUID& type) const {
  // Services are searched before graph channels, each list in the order of joining; the first
  // match wins.
  for (const auto& r : services_)
    if (TypeOf(r->channel.get())->typeGuid == type) return r->channel.get();
  for (const auto& r : channels_)
    if (TypeOf(r->channel.get())->typeGuid == type) return r->channel.get();
  return nullptr;
}

const ChannelType* ChannelGraph::TypeOf(const Vyr_Channel* channel) {
  if (!channel) return nullptr;
  const ChannelState& st = ChannelState::Of(*channel);
  return st.typed ? &st.type : nullptr;
}

// ---------------------------------------------------------------- links

const std::vector<ChildCreation>& ChannelGraph::DeclaredLinks(const Vyr_Channel* channel) {
  return ChannelState::Of(*channel).links;
}

bool ChannelGraph::Accepts(const ChildCreation& link, Vyr_Channel& child) {
  const ChannelType* type = TypeOf(&child);
  if (!type) return false;
  const GUID& want = link.acceptedType.typeGuid;
  // The any-channel GUID accepts every typed child.
  if (want == kAnyChannelGuid) return true;
  // Otherwise the child's type or its base type must be the wanted one; for the four value kinds
  // the child's class must also derive from that kind's channel class.
  if (type->typeGuid != want && type->baseTypeGuid != want) return false;
  if (want == kFloatChannelGuid) return dynamic_cast<Zel_FloatChannel*>(&child) != nullptr;
  if (want == kStringChannelGuid) return dynamic_cast<Zel_StringChannel*>(&child) != nullptr;
  if (want == kVectorChannelGuid) return dynamic_cast<Zel_VectorChannel*>(&child) != nullptr;
  if (want == kMatrixChannelGuid) return dynamic_cast<Zel_MatrixChannel*>(&child) != nullptr;
  return true;
}

bool ChannelGraph::Link(Vyr_Channel* parent, int link, Vyr_Channel* child) {
  if (!parent || !child) return false;
  std::lock_guard<GraphLock> hold(lock_);
  ChannelState& st = ChannelState::Of(*parent);
  const ChannelRecord* pr = RecordOf(parent);
  // Messages name the parent by its record id, or by its own name when it has no record here.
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
  // children holds one list per declared link, by the same index.
  auto& slot = st.children[static_cast<std::size_t>(link)];
  // A link index of -1 marks a list link that gains one child per call, repeats included; any
  // other link holds only the last child given.
  if (decl.linkIndex == -1)
    slot.push_back(child);
  else
    slot.assign(1, child);
  return true;
}

bool ChannelGraph::Link(Vyr_Channel* parent, std::string_view displayName, Vyr_Channel* child) {
  if (!parent) return false;
  std::lock_guard<GraphLock> hold(lock_);
  const auto& links = DeclaredLinks(parent);
  for (std::size_t i = 0; i < links.size(); ++i)
    if (displayName == links[i].displayName) return Link(parent, static_cast<int>(i), child);
  log_.Error(std::string(parent->GetChannelName()) + ": no link named \"" + std::string(displayName) + "\"");
  return false;
}

void ChannelGraph::Unlink(Vyr_Channel* parent, int link) {
  if (!parent) return;
  std::lock_guard<GraphLock> hold(lock_);
  ChannelState& st = ChannelState::Of(*parent);
  // An out-of-range link is ignored.
  if (link >= 0 && static_cast<std::size_t>(link) < st.children.size()) st.children[static_cast<std::size_t>(link)].clear();
}

// Returns a copy of the list, without taking the lock; an out-of-range link gives an empty list.
std::vector<Vyr_Channel*> ChannelGraph::LinkedChildren(const Vyr_Channel* parent, int link) {
  const ChannelState& st = ChannelState::Of(*parent);
  if (link < 0 || static_cast<std::size_t>(link) >= st.children.size()) return {};
  return st.children[static_cast<std::size_t>(link)];
}

}  // namespace kestrum
