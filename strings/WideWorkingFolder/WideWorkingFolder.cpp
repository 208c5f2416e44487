/*
 * Registers a link-free string channel whose wide and narrow reads each ask Windows for the
 * process's current folder at the moment of the call. The wide read measures the folder first,
 * then frees its old heap buffer, allocates a new one and fills it. The narrow read fills the
 * fixed member buffer. Each read returns its static "ERROR" text when the ask fails or the answer
 * does not fit. The copy operations copy only the base channel.
 */
#include "WideWorkingFolder.h"

#include <new>

#include "kestrum/plugin.h"
#include "windows/files.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("D4E3480F-68AD-4341-8466-4F3781EC8254");
constexpr const char* kTypeName = "WideWorkingFolder";

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kStringChannelGuid,
                                            kestrum::TypeFill::Bounded};

constexpr char16_t kWideError[] = u"ERROR";
constexpr char kNarrowError[] = "ERROR";

}  // namespace

KESTRUM_PLUGIN_WITHOUT_LINKS(WideWorkingFolder, kIdentity)

WideWorkingFolder::WideWorkingFolder() { kestrum::DeclareChannel(*this, kIdentity); }

// A copy reads the folder for itself: it shares no buffer with its source.
WideWorkingFolder::WideWorkingFolder(const WideWorkingFolder& other) : Zel_StringChannel(other) {}

WideWorkingFolder& WideWorkingFolder::operator=(const WideWorkingFolder& other) {
  Zel_StringChannel::operator=(other);
  return *this;
}

WideWorkingFolder::~WideWorkingFolder() = default;

void WideWorkingFolder::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

const char16_t* WideWorkingFolder::GetWString() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  // Guards the addition below. Without it, a measure near the DWORD maximum would wrap to a tiny
  // buffer.
  if (needed > 0xFFFFFFFFu - 2) return kWideError;
  // Two spare units beyond the measured size, which already counts the terminator. The first ask
  // of "/abc" gives 5, so n is 7, and a second answer of "/a" (length 2) still fits.
  const DWORD n = needed + 2;
  // The old buffer is freed before the new one is allocated. After any wide read, even a failed
  // one, the previous wide text is gone.
  directoryText_.reset();
  directoryText_.reset(new (std::nothrow) char16_t[n]);
  if (!directoryText_) return kWideError;
  const DWORD length = GetCurrentDirectoryW(n, directoryText_.get());
  // A second answer that no longer fits returns the size it needs instead of a length. For
  // example, "/a" gives n = 5, but "/a/more" then answers 8, and 8 is at least 5, so the read
  // gives "ERROR".
  if (length == 0 || length >= n) return kWideError;
  return directoryText_.get();
}

const char* WideWorkingFolder::GetString() {
  // A folder of 1023 bytes fits with its terminator and returns 1023. One of 1024 bytes answers
  // 1025 and gives "ERROR".
  const DWORD length = GetCurrentDirectoryA(sizeof narrow_, narrow_);
  if (length == 0 || length >= sizeof narrow_) return kNarrowError;
  return narrow_;
}
