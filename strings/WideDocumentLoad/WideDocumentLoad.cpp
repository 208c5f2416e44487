/*
 * Reads a whole file into the text child's wide text, or writes that child's text to a file,
 * depending on the optional write flag. A run does nothing when the path or text child is missing.
 * Writing converts the wide text through kit to ANSI bytes and loops until all of them are
 * written. Reading takes the full 64-bit size, refuses sizes at or over files::kMaxWholeFileBytes,
 * adds two zero bytes after the data and decodes it as UTF-8. Every failure reports one error and
 * returns, leaving the text child unchanged.
 */
#include "WideDocumentLoad.h"

#include <cstdint>
#include <memory>
#include <new>

#include "files/open_regular.h"
#include "kestrum/plugin.h"
#include "kit/CkString.h"
#include "windows/files.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("F32B7581-573C-40FD-845A-447E894D04E6");
constexpr const char* kTypeName = "WideDocumentLoad";

enum Link { kPath, kText, kWrite, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("file path"),
    kestrum::TextLink("OUT: file text"),
    kestrum::ValueLink("Write? (optional)"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

// Owns one file handle and closes it on scope exit only when it is valid. Copying is deleted so
// the handle is closed at most once.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (ok()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

}  // namespace

KESTRUM_PLUGIN(WideDocumentLoad, kIdentity, kLinks, kLinkCount)

WideDocumentLoad::WideDocumentLoad() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }
WideDocumentLoad::WideDocumentLoad(const WideDocumentLoad& other) : Vyr_Channel(other) {}
WideDocumentLoad& WideDocumentLoad::operator=(const WideDocumentLoad& other) {
  Vyr_Channel::operator=(other);
  return *this;
}
WideDocumentLoad::~WideDocumentLoad() = default;

void WideDocumentLoad::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void WideDocumentLoad::CallChannel() {
  kestrum::GuardRun(*this, [this] {
    Vyr_Channel* path = GetChild(kPath);
    Vyr_Channel* text = GetChild(kText);
    const bool write = kestrum::IsOn(GetChild(kWrite));
    // A missing path or text child ends the run with no error, whatever the write flag says.
    if (!path || !text) return;
    const char16_t* file = kestrum::AsText(path)->GetWString();

    if (write) {
      // CREATE_ALWAYS truncates an existing file, so an empty text leaves an empty file.
      Handle h(CreateFileW(file, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
      if (!h.ok()) {
        hostEngine->ErrorMessage("WideDocumentLoad failed to write file");
        return;
      }
      CkString kit;
      kit.clear();
      kit.appendUtf16(kestrum::AsText(text)->GetWString());
      const char* bytes = kit.getAnsi();
      const auto n = static_cast<DWORD>(kit.getSizeAnsi());
      DWORD total = 0;
      // A short write advances total and the loop writes the rest. With writes limited to 3 bytes,
      // a 36-byte text takes 12 calls.
      while (total < n) {
        DWORD written = 0;
        // A write that takes nothing would repeat forever: it counts as failed.
        if (!WriteFile(h.get(), bytes + total, n - total, &written, nullptr) || written == 0) {
          hostEngine->ErrorMessage("WideDocumentLoad could not complete write operation");
          return;
        }
        total += written;
      }
      return;
    }

    Handle h(CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) {
      hostEngine->ErrorMessage("WideDocumentLoad failed to read file");
      return;
    }
    // The whole 64-bit size: a file too big to hold, or whose size or bytes
    // cannot be had, is a failed read and leaves the text as it was.
    DWORD high = 0;
    const DWORD low = GetFileSize(h.get(), &high);
    // Both halves are joined, so a 4 GiB + 1 file has size 0x100000001 and not 1.
    const std::uint64_t size = (std::uint64_t{high} << 32) | low;
    std::unique_ptr<char[]> bytes;
    // A low word of INVALID_FILE_SIZE is a real size when the last error is ERROR_SUCCESS, so it
    // counts as failure only together with an error. A failed size query, a size over the bound or
    // a failed nothrow allocation all leave bytes null.
    if (!(low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) && size < files::kMaxWholeFileBytes)
      bytes.reset(new (std::nothrow) char[size + 2]);
    DWORD got = 0;
    if (!bytes || !ReadFile(h.get(), bytes.get(), static_cast<DWORD>(size), &got, nullptr)) {
      hostEngine->ErrorMessage("WideDocumentLoad failed to read file");
      return;
    }
    // got is clamped so that the two terminators stay inside the size + 2 bytes allocated.
    if (got > size) got = static_cast<DWORD>(size);
    bytes[got] = 0;
    bytes[got + 1] = 0;
    CkString kit;
    kit.clear();
    // appendUtf8 reads up to the first zero byte, so the data ends at the first zero in the file
    // or at the terminators.
    kit.appendUtf8(bytes.get());
    auto* out = kestrum::AsText(text);
    // The flag is set before the text, so readers take the wide text just stored.
    out->SetIfUseWChar(true);
    out->SetWString(kit.getUtf16());
  });
}
