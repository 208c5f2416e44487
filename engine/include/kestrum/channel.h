// The engine interface every channel plug-in compiles against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrum/win_types.h"

class Vyr_Channel;
namespace kestrum {
class Log;
class Engine;
struct ChannelState;
}  // namespace kestrum

// A link that takes any channel; such a child is only ever run.
constexpr GUID kAnyChannelGuid = kestrum::MakeGuid("11111111-1111-1111-1111-111111111111");

// The type record returned by GetType and carried at the head of every ChildCreation.
struct KESTRUM_API ChannelType {
  char typeName[80];
  GUID typeGuid;
  GUID baseTypeGuid;
  std::uint32_t flags;     // 1 for every plug-in type
  std::uint32_t reserved;  // 0
  std::uint32_t engineWords[2];

  ChannelType();
};
static_assert(sizeof(ChannelType) == 128, "ChannelType layout");
static_assert(offsetof(ChannelType, typeGuid) == 80, "ChannelType layout");
static_assert(offsetof(ChannelType, baseTypeGuid) == 96, "ChannelType layout");
static_assert(offsetof(ChannelType, flags) == 112, "ChannelType layout");
static_assert(offsetof(ChannelType, reserved) == 116, "ChannelType layout");

// The declaration of one child link.
struct KESTRUM_API ChildCreation {
  ChannelType acceptedType;
  std::int32_t linkIndex;  // -1: the link holds several channels
  std::uint8_t flag;
  std::uint8_t flag2;
  char displayName[102];
  GUID reservedGuid;
  std::uint32_t word0;
  std::uint32_t word1;

  ChildCreation();
};
static_assert(sizeof(ChildCreation) == 260, "ChildCreation layout");
static_assert(offsetof(ChildCreation, linkIndex) == 128, "ChildCreation layout");
static_assert(offsetof(ChildCreation, flag) == 132, "ChildCreation layout");
static_assert(offsetof(ChildCreation, flag2) == 133, "ChildCreation layout");
static_assert(offsetof(ChildCreation, displayName) == 134, "ChildCreation layout");
static_assert(offsetof(ChildCreation, reservedGuid) == 236, "ChildCreation layout");
static_assert(offsetof(ChildCreation, word0) == 252, "ChildCreation layout");

// Where a child sits among its parent's links.
struct ChildInfo {
  std::int32_t linkIndex;
  std::int32_t position;
};

// What DoDependencyInit declares: library names and channel types, in order.
class KESTRUM_API Vyr_List {
 public:
  struct Entry {
    bool isLibrary;
    std::string library;
    GUID channelType;
  };
  std::vector<Entry> entries;
};

// The group a channel is loaded into.
class KESTRUM_API Vyr_ChannelGroup {
 public:
  explicit Vyr_ChannelGroup(kestrum::Engine* e = nullptr) : engine(e) {}
  kestrum::Engine* engine;
};

// The record DoEvent(1, data) points to for a window message.
struct WindowMessageEvent {
  std::uint32_t message;
  std::uint32_t wParam;
  std::uint32_t lParam;
};
static_assert(sizeof(WindowMessageEvent) == 12, "WindowMessageEvent layout");

// One of the engine's two log functors: each call writes one line.
class KESTRUM_API ShowDebugMessage {
 public:
  enum Level { Info, Error };
  ShowDebugMessage(kestrum::Log* log, Level level) : log_(log), level_(level) {}
  void operator()(const char* text) const;
  void operator()(const std::string& text) const { (*this)(text.c_str()); }

 private:
  kestrum::Log* log_;
  Level level_;
};

// The engine object each channel reaches through hostEngine.
class KESTRUM_API EngineInterface {
 public:
  // Any thread.
  ShowDebugMessage InfoMessage;
  ShowDebugMessage ErrorMessage;

  // Engine thread, or a worker holding the graph lock.
  virtual HWND GetWindowHandle() = 0;
  virtual Vyr_Channel* FindChannelByType(GUID type, int flags) = 0;
  // Each takes the graph lock.
  virtual void SubscribeEvents(Vyr_Channel* channel, int eventType) = 0;
  virtual void UnsubscribeEvents(Vyr_Channel* channel, int eventType) = 0;

 protected:
  explicit EngineInterface(kestrum::Log* log);
  virtual ~EngineInterface();
};

// Writes a channel's tagged blocks: SaveTag, SaveBlockSize, then the bytes.
class KESTRUM_API VyrFileSaver {
 public:
  struct Block {
    std::string tag;
    std::vector<std::uint8_t> data;
    // A long block's bytes as the channel lent them, in place of data.
    const std::uint8_t* lent = nullptr;
    std::size_t lentSize = 0;

    const std::uint8_t* Bytes() const { return lent ? lent : data.data(); }
    std::size_t Size() const { return lent ? lentSize : data.size(); }
  };
  VyrFileSaver();
  ~VyrFileSaver();
  int SaveTag(const char* tag);
  int SaveBlockSize(std::uint32_t size);
  int SaveDataToFile(const void* data, std::uint32_t size);

  // Engine side: a long block written in one piece is borrowed from the
  // channel, not copied. Only for a save that ends before the channel runs
  // again, so the bytes stay as they are meanwhile.
  void BorrowLongBlocks() { borrow_ = true; }

  const std::vector<Block>& Blocks() const { return blocks_; }
  // Hands the blocks over (after Error() was checked), so their bytes are not copied again.
  std::vector<Block> TakeBlocks() { return std::move(blocks_); }
  // A block whose written bytes differ from its declared size.
  const std::string& Error() const;

 private:
  void CheckLastBlock() const;

  std::vector<Block> blocks_;
  std::vector<std::uint32_t> declared_;
  mutable std::string error_;
  bool borrow_ = false;
};

// Reads a channel's tagged blocks back in write order.
class KESTRUM_API VyrFileLoader {
 public:
  using Block = VyrFileSaver::Block;
  explicit VyrFileLoader(std::vector<Block> blocks = {}, bool baseValid = true);
  ~VyrFileLoader();

  // True when a block of this tag follows the last one found; it becomes current.
  bool GetInfoIfTag(const char* tag);
  // Copies the whole current block; the destination must be large enough.
  void CopyTagDataToPointer(void* destination);
  // Copies at most destinationSize bytes of the current block; returns the bytes copied.
  std::size_t CopyTagDataToPointer(void* destination, std::size_t destinationSize);
  // The byte count of the current block (0 when none is current).
  std::size_t GetTagDataSize() const;

  bool BaseValid() const { return baseValid_; }
  // The positions of the blocks whose bytes were never copied out (an empty
  // block counts as read once found).
  std::vector<std::size_t> UnreadBlocks() const;
  // A block whose bytes are not held but decoded straight into the
  // destination when copied out: fill(out, n) writes the first n of them.
  using Fill = std::function<bool(std::uint8_t* out, std::size_t n)>;
  void SetLazy(std::size_t block, std::size_t size, Fill fill);
  // A lazy block could not be decoded when it was copied out.
  bool FillFailed() const { return fillFailed_; }
  const std::vector<Block>& Blocks() const { return blocks_; }

 private:
  std::vector<Block> blocks_;
  std::vector<bool> read_;
  std::vector<std::size_t> lazySize_;  // by block, for lazy blocks
  std::vector<Fill> lazyFill_;
  bool fillFailed_ = false;
  std::size_t next_ = 0;
  const Block* current_ = nullptr;
  bool baseValid_;
};

// The engine's base class of every channel. Classes that derive from it
// declare their virtual operations in the contract's slot order; a slot that
// nothing calls is a placeholder named ReservedNN (NN its slot number), and it
// does nothing.
//
// Each slot names the threads it is called on (docs/architecture.md, "Threads").
class KESTRUM_API Vyr_Channel {
 public:
  Vyr_Channel();
  Vyr_Channel(const Vyr_Channel& other);
  Vyr_Channel& operator=(const Vyr_Channel& other);
  virtual ~Vyr_Channel();  // engine thread, or a worker holding the graph lock (its Destroy or Clear)

  virtual void CallChannel();        // engine thread, or a worker holding the graph lock
  virtual void OneTimeInitialize();  // engine thread, or a worker holding the graph lock
  virtual void DoEvent(int eventType, unsigned long data);  // engine thread
  virtual const ChannelType* GetChannelType();               // any thread
  virtual bool SaveChannel(VyrFileSaver& saver);             // engine thread
  virtual bool LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group);  // engine thread
  virtual void SetChannelInterfaceType(int type);                            // engine thread
  virtual Vyr_Channel* GetChannelFromChannel(Vyr_Channel* channel, ChildInfo* info);  // engine thread
  virtual unsigned long GetTimeStamp();       // engine thread, or a worker holding the graph lock
  virtual void SetTimeStamp(unsigned long stamp);  // engine thread, or a worker holding the graph lock
  virtual void DoDependencyInit(Vyr_List* list);   // engine thread
  virtual bool CheckIndexNrRemoval(int index);     // engine thread
  virtual Vyr_Channel* GetInternalChild(int index);  // engine thread
  virtual bool CheckPublicChannelInstanceRemoval(Vyr_Channel* channel, int index);  // engine thread
  virtual void AddMetaData(const char* data);             // engine thread
  virtual void SetChannelGroup(Vyr_ChannelGroup* group);  // engine thread

  void SetChannelName(const char* name);
  const char* GetChannelName() const;
  void SetChildCreationCount(int count);
  void SetChildCreateType(ChildCreation record, int index);
  Vyr_Channel* GetChild(int index);
  int GetChildLinkPositionCount(int index);
  Vyr_Channel* GetChildFromLinkPosition(int index, int position);
  // False while a run of this channel is in progress (see kestrum::RunScope).
  bool CheckRenderCount();
  void AddDLLDepend(const char* name, Vyr_List* list);
  void AddChannelGuidDepend(GUID type, Vyr_List* list);

  EngineInterface* hostEngine;

 private:
  friend struct kestrum::ChannelState;
  kestrum::ChannelState* state_;
};

namespace kestrum {
// Marks a run of a channel as in progress for its lifetime: the channel's
// CheckRenderCount answers false meanwhile, so a channel that reaches itself
// again through its children stops there instead of recursing.
class KESTRUM_API RunScope {
 public:
  explicit RunScope(Vyr_Channel& channel);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  Vyr_Channel& channel_;
};

// One run of a channel on this thread. It is refused, with the channel's
// failure line, when the channel is already running in the run the engine
// started on this thread (a link that leads back to it), or when runs nest
// deeper than a load lets links chain: no chain of links recurses without
// bound. A run the engine starts (Scheduler::Run, a frame) may run a channel
// that runs further out, as a callback that lists again on purpose does;
// only the depth counts there. Cheap: no allocation.
class KESTRUM_API RunMark {
 public:
  explicit RunMark(Vyr_Channel& channel);
  ~RunMark();
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;
  bool Admitted() const { return admitted_; }

 private:
  Vyr_Channel& channel_;
  const void* outer_ = nullptr;  // the run that marked the channel before this one
  bool admitted_ = false;
  bool marked_ = false;  // the channel carries this run's mark
  bool took_ = false;    // and this thread's, which it gives back
};

// Called inside a catch block: what was thrown, as a failure line gives it
// ("out of memory", the exception's own text, or "unknown exception").
KESTRUM_API std::string ThrownReason();
// Writes the channel's one failure line as an error:
// "<id> (<type>): <operation> failed: <reason>".
KESTRUM_API void ReportFailure(const Vyr_Channel& channel, const char* operation, const std::string& reason);
// Called by InitDLL that returns null: why, for the engine's line about it.
KESTRUM_API void NoteCreateFailure(const std::string& reason);
}  // namespace kestrum
