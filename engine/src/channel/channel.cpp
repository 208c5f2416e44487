/*
 * Implements the base channel and its helpers: zeroed type records, log-backed message callbacks,
 * the block saver and loader, and guards around runs. Each Vyr_Channel owns a ChannelState holding
 * its name, links, children and run marks. A channel made outside an engine gets a shared detached
 * host that logs to stderr. RunScope counts open runs for CheckRenderCount, while RunMark and
 * RunContextScope refuse a channel that re-enters itself within one run and cap nesting depth.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "channel/channel_state.h"
#include "channel/current_engine.h"
#include "kestrum/log.h"

using kestrum::ChannelState;

// Zeroes the whole record, so the name is terminated and both GUIDs start as zero.
ChannelType::ChannelType() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

ChildCreation::ChildCreation() {
  acceptedType.typeGuid = kAnyChannelGuid;
  acceptedType.baseTypeGuid = kAnyChannelGuid;
  linkIndex = -1;
  flag = 0;
  flag2 = 0;
  std::memset(displayName, 0, sizeof displayName);
  std::memset(&reservedGuid, 0, sizeof reservedGuid);
  word0 = 0;
  word1 = 1;
}

// A null log drops the message. The Error level writes an error line, and any other level writes
// an info line.
void ShowDebugMessage::operator()(const char* text) const {
  if (!log_) return;
  log_->Write(level_ == Error ? kestrum::LogLine::Error : kestrum::LogLine::Info, text ? text : "");
}

EngineInterface::EngineInterface(kestrum::Log* log)
    : InfoMessage(log, ShowDebugMessage::Info), ErrorMessage(log, ShowDebugMessage::Error) {}
EngineInterface::~EngineInterface() = default;

// ---------------------------------------------------------------- file blocks

namespace {
// Shorter blocks are copied: it costs nothing and ties nothing to the channel.
constexpr std::size_t kBorrowMin = 1 << 16;
}  // namespace

VyrFileSaver::VyrFileSaver() = default;
VyrFileSaver::~VyrFileSaver() = default;

// A block is complete once the next one starts or the channel is done.
void VyrFileSaver::CheckLastBlock() const {
  // Only the first error is kept. A block declared as 16 bytes that received 10 is flagged once
  // the next tag starts or Error is called.
  if (error_.empty() && !blocks_.empty() && blocks_.back().Size() < declared_.back())
    error_ = "block \"" + blocks_.back().tag + "\" holds fewer bytes than its declared size";
}

const std::string& VyrFileSaver::Error() const {
  CheckLastBlock();
  return error_;
}

// The tag keeps at most four characters, and a null tag becomes empty. The declared size starts at
// 0, so data written before SaveBlockSize reports an overflow.
int VyrFileSaver::SaveTag(const char* tag) {
  CheckLastBlock();
  blocks_.push_back(Block{std::string(tag ? tag : "", tag ? strnlen(tag, 4) : 0), {}});
  declared_.push_back(0);
  return 1;
}

int VyrFileSaver::SaveBlockSize(std::uint32_t size) {
  if (blocks_.empty()) {
    error_ = "block size written before any tag";
    return 0;
  }
  declared_.back() = size;
  return 1;
}

int VyrFileSaver::SaveDataToFile(const void* data, std::uint32_t size) {
  if (blocks_.empty()) {
    error_ = "block data written before any tag";
    return 0;
  }
  Block& b = blocks_.back();
  if (size > 0 && !data) {
    error_ = "block \"" + b.tag + "\": null data";
    return 0;
  }
  const auto* p = static_cast<const std::uint8_t*>(data);
  // A borrowed block keeps only the caller's pointer, so those bytes must stay valid while the
  // saver holds it. With borrowing on, a first write of 70000 bytes is lent; a second write of 10
  // bytes copies the 70000 and appends, leaving 70010 owned bytes.
  if (borrow_ && size >= kBorrowMin && b.Size() == 0) {
    b.lent = p;
    b.lentSize = size;
  } else {
    if (b.lent) {  // more bytes follow the borrowed ones: the block becomes a copy after all
      b.data.assign(b.lent, b.lent + b.lentSize);
      b.lent = nullptr;
      b.lentSize = 0;
    }
    b.data.insert(b.data.end(), p, p + size);
  }
  if (b.Size() > declared_.back())
    error_ = "block \"" + b.tag + "\" holds more bytes than its declared size";
  return 1;
}

VyrFileLoader::VyrFileLoader(std::vector<Block> blocks, bool baseValid)
    : blocks_(std::move(blocks)), read_(blocks_.size(), false), baseValid_(baseValid) {}
VyrFileLoader::~VyrFileLoader() = default;

// Searches only forward from the last match, so blocks are taken in order and a repeated tag
// yields its next occurrence on each call. A miss clears the current block but keeps the search
// start. An empty block counts as read at once.
bool VyrFileLoader::GetInfoIfTag(const char* tag) {
  const std::string want(tag ? tag : "", tag ? strnlen(tag, 4) : 0);
  for (std::size_t i = next_; i < blocks_.size(); ++i) {
    if (blocks_[i].tag == want) {
      current_ = &blocks_[i];
      next_ = i + 1;
      if (GetTagDataSize() == 0) read_[i] = true;
      return true;
    }
  }
  current_ = nullptr;
  return false;
}

// A lazy block reports this size and gets its bytes from fill when copied, instead of from its
// stored data. An index past the end is ignored.
void VyrFileLoader::SetLazy(std::size_t block, std::size_t size, Fill fill) {
  if (block >= blocks_.size()) return;
  lazySize_.resize(blocks_.size(), 0);
  lazyFill_.resize(blocks_.size());
  lazySize_[block] = size;
  lazyFill_[block] = std::move(fill);
}

void VyrFileLoader::CopyTagDataToPointer(void* destination) {
  if (!current_ || !destination) return;
  CopyTagDataToPointer(destination, GetTagDataSize());
}

// Copies at most destinationSize bytes, for example 8 of a 20-byte block. If the fill fails,
// fillFailed_ is set, but the block still counts as read and n is returned.
std::size_t VyrFileLoader::CopyTagDataToPointer(void* destination, std::size_t destinationSize) {
  if (!current_ || !destination) return 0;
  const auto at = static_cast<std::size_t>(current_ - blocks_.data());
  const std::size_t n = std::min(destinationSize, GetTagDataSize());
  if (at < lazyFill_.size() && lazyFill_[at]) {
    if (n && !lazyFill_[at](static_cast<std::uint8_t*>(destination), n)) fillFailed_ = true;
  } else if (n) {
    std::memcpy(destination, current_->data.data(), n);
  }
  read_[at] = true;
  return n;
}

std::size_t VyrFileLoader::GetTagDataSize() const {
  if (!current_) return 0;
  const auto at = static_cast<std::size_t>(current_ - blocks_.data());
  return at < lazyFill_.size() && lazyFill_[at] ? lazySize_[at] : current_->data.size();
}

std::vector<std::size_t> VyrFileLoader::UnreadBlocks() const {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < read_.size(); ++i)
    if (!read_[i]) out.push_back(i);
  return out;
}


// ---------------------------------------------------------------- Vyr_Channel

namespace {
// Channels made outside any engine (a copy made by a plug-in, a test's own
// object) still log somewhere instead of dereferencing null.
class DetachedEngine : public EngineInterface {
 public:
  DetachedEngine() : EngineInterface(&log_) { log_.EchoTo(stderr); }
  HWND GetWindowHandle() override { return nullptr; }
  Vyr_Channel* FindChannelByType(GUID, int) override { return nullptr; }
  void SubscribeEvents(Vyr_Channel*, int) override {}
  void UnsubscribeEvents(Vyr_Channel*, int) override {}

 private:
  kestrum::Log log_;
};

// Uses the engine that is current at construction, and otherwise one detached host shared by the
// whole process.
EngineInterface* HostForNewChannel() {
  if (EngineInterface* e = kestrum::g_currentEngine) return e;
  static DetachedEngine detached;
  return &detached;
}
}  // namespace

Vyr_Channel::Vyr_Channel() : hostEngine(HostForNewChannel()), state_(new ChannelState) {}

// The copy takes the name, link declarations and type, but each link gets an empty child list.
// Group, time stamp, record and run marks start fresh.
Vyr_Channel::Vyr_Channel(const Vyr_Channel& other) : hostEngine(other.hostEngine), state_(new ChannelState) {
  state_->name = other.state_->name;
  state_->links = other.state_->links;
  state_->children.assign(state_->links.size(), {});
  state_->type = other.state_->type;
  state_->typed = other.state_->typed;
}

Vyr_Channel& Vyr_Channel::operator=(const Vyr_Channel& other) {
  if (this != &other) {
    hostEngine = other.hostEngine;
    state_->name = other.state_->name;
  }
  return *this;
}

Vyr_Channel::~Vyr_Channel() { delete state_; }

void Vyr_Channel::CallChannel() {}
void Vyr_Channel::OneTimeInitialize() {}
void Vyr_Channel::DoEvent(int, unsigned long) {}
const ChannelType* Vyr_Channel::GetChannelType() { return state_->typed ? &state_->type : nullptr; }
bool Vyr_Channel::SaveChannel(VyrFileSaver&) { return true; }
// A null group keeps the present one. The result is only the loader's BaseValid.
bool Vyr_Channel::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  if (group) state_->group = group;
  return loader.BaseValid();
}
void Vyr_Channel::SetChannelInterfaceType(int) {}
Vyr_Channel* Vyr_Channel::GetChannelFromChannel(Vyr_Channel*, ChildInfo*) { return nullptr; }
unsigned long Vyr_Channel::GetTimeStamp() { return state_->timeStamp; }
void Vyr_Channel::SetTimeStamp(unsigned long stamp) { state_->timeStamp = stamp; }
void Vyr_Channel::DoDependencyInit(Vyr_List* list) { AddDLLDepend("libkestrum.so", list); }
bool Vyr_Channel::CheckIndexNrRemoval(int) { return false; }
Vyr_Channel* Vyr_Channel::GetInternalChild(int) { return nullptr; }
bool Vyr_Channel::CheckPublicChannelInstanceRemoval(Vyr_Channel*, int) { return false; }
void Vyr_Channel::AddMetaData(const char*) {}
void Vyr_Channel::SetChannelGroup(Vyr_ChannelGroup* group) { state_->group = group; }

void Vyr_Channel::SetChannelName(const char* name) { state_->name = name ? name : ""; }
const char* Vyr_Channel::GetChannelName() const { return state_->name.c_str(); }

// Only shrinks. A negative count clears every link, and a count above the present one changes
// nothing.
void Vyr_Channel::SetChildCreationCount(int count) {
  if (count < 0) count = 0;
  if (static_cast<std::size_t>(count) < state_->links.size()) {
    state_->links.resize(static_cast<std::size_t>(count));
    state_->children.resize(static_cast<std::size_t>(count));
  }
}

// Accepts indices 0 to 4096 and grows both vectors to fit. The record is a copy, so writing zeros
// into its last name bytes keeps both strings terminated without touching the caller's record.
void Vyr_Channel::SetChildCreateType(ChildCreation record, int index) {
  if (index < 0 || index > 4096) return;
  const auto i = static_cast<std::size_t>(index);
  if (state_->links.size() <= i) {
    state_->links.resize(i + 1);
    state_->children.resize(i + 1);
  }
  record.displayName[sizeof record.displayName - 1] = '\0';
  record.acceptedType.typeName[sizeof record.acceptedType.typeName - 1] = '\0';
  state_->links[i] = record;
}

Vyr_Channel* Vyr_Channel::GetChild(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= state_->children.size()) return nullptr;
  const auto& c = state_->children[static_cast<std::size_t>(index)];
  return c.empty() ? nullptr : c.front();
}

int Vyr_Channel::GetChildLinkPositionCount(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= state_->children.size()) return 0;
  return static_cast<int>(state_->children[static_cast<std::size_t>(index)].size());
}

Vyr_Channel* Vyr_Channel::GetChildFromLinkPosition(int index, int position) {
  if (index < 0 || static_cast<std::size_t>(index) >= state_->children.size() || position < 0) return nullptr;
  const auto& c = state_->children[static_cast<std::size_t>(index)];
  return static_cast<std::size_t>(position) < c.size() ? c[static_cast<std::size_t>(position)] : nullptr;
}

bool Vyr_Channel::CheckRenderCount() { return state_->runsInProgress == 0; }

kestrum::RunScope::RunScope(Vyr_Channel& channel) : channel_(channel) { ++ChannelState::Of(channel_).runsInProgress; }
kestrum::RunScope::~RunScope() { --ChannelState::Of(channel_).runsInProgress; }

namespace {
// The runs in progress on this thread, and the run the engine started last
// on it (null: none, and the thread's own mark stands for it).
thread_local std::size_t runDepth = 0;
thread_local const void* runContext = nullptr;

// Stands for the innermost RunContextScope on this thread, or for the thread itself when none is
// open.
const void* ThisRun() { return runContext ? runContext : &runDepth; }
}  // namespace

// Each scope restores the outer one when destroyed, so scopes must end in reverse order of
// creation.
kestrum::RunContextScope::RunContextScope() : outer_(runContext) { runContext = this; }
kestrum::RunContextScope::~RunContextScope() { runContext = outer_; }

// Past 1000 nested runs the call is refused and reported, and the destructor then does nothing.
// The compare-exchange claims the channel for this thread. A thread that already holds it may run
// the channel again only inside a different run: if A runs in frame run R and its links lead back
// to A within R, the second entry is refused, but a RunContextScope opened inside starts a new
// run, so A runs again and R is saved to restore.
kestrum::RunMark::RunMark(Vyr_Channel& channel) : channel_(channel) {
  if (runDepth >= kestrum::kMaxChainDepth) {
    ReportFailure(channel_, "CallChannel",
                  "runs nest more than " + std::to_string(kestrum::kMaxChainDepth) + " deep");
    return;
  }
  ChannelState& st = ChannelState::Of(channel_);
  const void* const thread = &runDepth;
  const void* const here = ThisRun();
  const void* owner = nullptr;
  took_ = st.runningThread.compare_exchange_strong(owner, thread, std::memory_order_acq_rel);
  if (took_ || owner == thread) {
    if (st.runningIn == here) {
      ReportFailure(channel_, "CallChannel", "it is already running (its links lead back to it)");
      return;
    }
    outer_ = st.runningIn;
    st.runningIn = here;
    marked_ = true;
  }
  // Otherwise it runs on another thread too (a worker's read): no cycle here, and that mark is not ours.
  ++runDepth;
  admitted_ = true;
}

// Undoes only what the constructor did: the depth if admitted, the run mark if marked, and the
// thread claim only for the mark that took it.
kestrum::RunMark::~RunMark() {
  if (!admitted_) return;
  --runDepth;
  if (!marked_) return;
  ChannelState& st = ChannelState::Of(channel_);
  st.runningIn = outer_;
  if (took_) st.runningThread.store(nullptr, std::memory_order_release);
}

void Vyr_Channel::AddDLLDepend(const char* name, Vyr_List* list) {
  if (list) list->entries.push_back(Vyr_List::Entry{true, name ? name : "", GUID{}});
}

void Vyr_Channel::AddChannelGuidDepend(GUID type, Vyr_List* list) {
  if (list) list->entries.push_back(Vyr_List::Entry{false, {}, type});
}
