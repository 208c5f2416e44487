/*
 * Holds one file's raw bytes as a channel. StoreFile reads a whole regular file into a fresh
 * buffer and swaps it in only after the read matched the size fstat reported. A project save
 * writes a 4-byte little-endian count block BUFS followed by a BUFV block of that many bytes, and
 * Load accepts the pair only when both agree. Storing, loading, copying and assigning each
 * allocate and fill the new buffer before deleting the old one, so a failure leaves count_ and
 * bytes_ paired as they were. CallChannel publishes the held count on the one output link, and
 * GetData hands other channels the buffer itself.
 */
#include "ByteStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "files/open_regular.h"
#include "text/convert.h"

#include "kestrum/plugin.h"
#include "kestrum/sound.h"
#include "kestrum/value_channels.h"

namespace {

// Link indices into kLinks, and kLinkCount is the number of declared links handed to the plugin
// macro.
enum Link { kStoredBytes, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {kestrum::ValueLink("OUT: stored bytes")};

constexpr kestrum::PluginIdentity kIdentity{kByteStoreTypeName, kByteStoreTypeGuid, kByteStoreTypeGuid,
                                            kestrum::TypeFill::Bounded};

// Numbers go to the log as the 32-bit value taken as signed.
std::string Decimal(std::uint64_t v) { return std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))); }

// Closes the descriptor on every way out of Store: the early error returns, the normal end and a
// thrown bad_alloc. A negative descriptor from a failed open is not closed. Copying is deleted so
// one descriptor is never closed twice.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

KESTRUM_PLUGIN(ByteStore, kIdentity, kLinks, kLinkCount)

ByteStore::ByteStore() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  // Zeros, so that a project saved before any file is stored holds no stray memory.
  count_ = 11;
  // The () value-initializes the 11 bytes, and GetDataSize reports 11 until a stored file or a
  // loaded project replaces them.
  bytes_ = new BYTE[11]();
}

// Allocates even for a count of 0, so bytes_ is not null after a copy, and skips memcpy in that
// case.
ByteStore::ByteStore(const ByteStore& other) : Vyr_Channel(other), count_(other.count_), bytes_(new BYTE[other.count_]) {
  if (count_) std::memcpy(bytes_, other.bytes_, count_);
}

// The copy goes into a new buffer before this object is touched: if new throws, bytes_, count_ and
// the base part all stay as they were.
ByteStore& ByteStore::operator=(const ByteStore& other) {
  if (this != &other) {
    BYTE* fresh = new BYTE[other.count_];
    if (other.count_) std::memcpy(fresh, other.bytes_, other.count_);
    Vyr_Channel::operator=(other);
    delete[] bytes_;
    bytes_ = fresh;
    count_ = other.count_;
  }
  return *this;
}

ByteStore::~ByteStore() { delete[] bytes_; }

void ByteStore::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void* ByteStore::GetData() { return bytes_; }

DWORD ByteStore::GetDataSize() { return count_; }

void ByteStore::CallChannel() {
  // The output is the held count as a float: 100000 stored bytes give 100000.0f.
  kestrum::SetFloat(GetChild(kStoredBytes), static_cast<float>(count_));
}

// Store's own buffer uses nothrow new. This catch covers the other allocations on the way, such as
// the path conversion and the log strings, and turns them into one error line with the store
// unchanged.
void ByteStore::StoreFile(char* path) {
  try {
    Store(path);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("ByteStore: out of memory; the store keeps its bytes");
  }
}

void ByteStore::Store(const char* path) {
  // The host hands ANSI text; the file is opened under its UTF-8 form.
  const std::string native = text::AnsiToUtf8(path);
  // Only a regular file: a named pipe must not hold the engine.
  const int fd = files::OpenRegularFile(native.c_str());
  FileCloser closer(fd);
  struct stat st {};
  int code = 0;
  // A refused open (a missing file, a directory, an empty path) or a failed fstat both land here.
  // errno is taken into code at once, before the log calls run.
  if (fd < 0 || ::fstat(fd, &st) != 0) code = errno;
  if (code != 0) {
    hostEngine->ErrorMessage("failed to read file size with error:");
    hostEngine->ErrorMessage(std::to_string(code));
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A DWORD count cannot hold 4 GiB or more: a size of 4294967296 is refused, and 4294967295 is
  // the largest accepted.
  if (size > UINT32_MAX) {
    hostEngine->ErrorMessage("ByteStore: the file is 4 GiB or more, too large to store; the store keeps its bytes");
    return;
  }
  const auto count = static_cast<DWORD>(size);
  hostEngine->InfoMessage("Total file size is:");
  // Decimal prints the count as a signed 32-bit value: 100000 prints as 100000, while 3000000000
  // would print as -1294967296.
  hostEngine->InfoMessage(Decimal(count));

  // The new bytes first: a failed allocation or read must leave the old bytes and count as they were.
  std::unique_ptr<BYTE[]> fresh(new (std::nothrow) BYTE[count]);
  if (!fresh) {
    hostEngine->ErrorMessage("ByteStore: not enough memory for the file; the store keeps its bytes");
    return;
  }
  std::uint64_t done = 0;
  int readError = 0;
  while (done < count) {
    // Each read asks for at most 1 GiB. When every read returns in full, a count of 4294967295
    // takes four reads: 1073741824 bytes three times, then 1073741823. A short read just advances
    // done, and the next request starts from there.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, 1u << 30));
    const ssize_t n = ::read(fd, fresh.get() + done, want);
    if (n < 0) {
      // EINTR repeats the same request. Any other error stops the loop with done short of count.
      if (errno == EINTR) continue;
      readError = errno;
      break;
    }
    if (n == 0) break;  // the file shrank while it was read
    done += static_cast<std::uint64_t>(n);
  }
  // One byte more tells a file that holds more than its size says: the
  // system's own files give a size of 0 and make their text as it is read.
  bool more = false;
  // The probe runs only after a full read. An empty regular file has count 0, the probe reads 0
  // bytes, and the empty buffer is accepted. /proc/cpuinfo also reports 0 but yields a byte, so it
  // is refused.
  if (readError == 0 && done == count) {
    BYTE extra = 0;
    ssize_t n = 0;
    while ((n = ::read(fd, &extra, 1)) < 0 && errno == EINTR) {
    }
    if (n < 0) readError = errno;
    more = n > 0;
  }
  if (readError != 0) {
    hostEngine->ErrorMessage("failed to read file with error:");
    hostEngine->ErrorMessage(std::to_string(readError));
  }
  hostEngine->InfoMessage("amount successfully read:");
  hostEngine->InfoMessage(Decimal(done));
  // The amount read has been logged by this point even on an error, so the log shows how far the
  // read got.
  if (readError != 0) return;
  if (done < count) {
    hostEngine->ErrorMessage("ByteStore: the file ended after " + std::to_string(done) + " of its " +
                             std::to_string(count) + " bytes; the store keeps its bytes");
    return;
  }
  if (more) {
    hostEngine->ErrorMessage("ByteStore: the file holds more than the " + std::to_string(count) +
                             " bytes its size gives (a file the system makes as it is read, or one still "
                             "growing); the store keeps its bytes");
    return;
  }
  // The old buffer goes only here, after every check has passed. release moves ownership of the
  // new buffer into bytes_.
  delete[] bytes_;
  bytes_ = fresh.release();
  count_ = count;
}

// The base data is saved first, and a base failure ends the save with no store blocks written.
bool ByteStore::SaveChannel(VyrFileSaver& saver) {
  if (!Vyr_Channel::SaveChannel(saver)) return false;
  try {
    // The count goes out low byte first, the order Load rebuilds: 5 becomes 05 00 00 00.
    const BYTE count[4] = {static_cast<BYTE>(count_), static_cast<BYTE>(count_ >> 8), static_cast<BYTE>(count_ >> 16),
                           static_cast<BYTE>(count_ >> 24)};
    saver.SaveTag("BUFS");
    saver.SaveBlockSize(4);
    saver.SaveDataToFile(count, 4);
    saver.SaveTag("BUFV");
    // BUFV's block size equals the count, which is the check Load relies on to refuse damaged
    // bytes.
    saver.SaveBlockSize(count_);
    saver.SaveDataToFile(bytes_, count_);
    return true;
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("ByteStore: out of memory saving the bytes");
    return false;
  }
}

// Only a base load failure returns false. Every store-level problem, running out of memory
// included, logs and returns true, so the project load goes on with this store unchanged.
bool ByteStore::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  if (!Vyr_Channel::LoadChannel(loader, group)) return false;
  try {
    return Load(loader);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("ByteStore: out of memory loading the bytes; the store keeps its bytes");
    return true;
  }
}

bool ByteStore::Load(VyrFileLoader& loader) {
  // As the tests show, a project with no BUFS block, or with BUFS but no BUFV, loads as success
  // and keeps the current bytes.
  if (!loader.GetInfoIfTag("BUFS")) return true;
  // A damaged project must not write past the 4-byte count.
  if (loader.GetTagDataSize() != 4) {
    hostEngine->ErrorMessage("ByteStore: the saved byte count (BUFS) holds " + std::to_string(loader.GetTagDataSize()) +
                             " bytes instead of 4; the store keeps its bytes");
    return true;
  }
  BYTE le[4] = {};
  loader.CopyTagDataToPointer(le, sizeof le);
  // Little-endian decode: the bytes 06 00 00 00 give 6.
  const DWORD count = static_cast<DWORD>(le[0]) | static_cast<DWORD>(le[1]) << 8 | static_cast<DWORD>(le[2]) << 16 |
                      static_cast<DWORD>(le[3]) << 24;
  if (!loader.GetInfoIfTag("BUFV")) return true;
  // Bytes that do not match their count are damaged: keep what the store holds.
  if (loader.GetTagDataSize() != count) {
    hostEngine->ErrorMessage("ByteStore: the saved bytes (BUFV) are " + std::to_string(loader.GetTagDataSize()) +
                             " bytes for a count of " + std::to_string(count) + "; the store keeps its bytes");
    return true;
  }
  BYTE* fresh = new (std::nothrow) BYTE[count];
  if (!fresh) {
    hostEngine->ErrorMessage("ByteStore: not enough memory for the saved bytes; the store keeps its bytes");
    return true;
  }
  // Copies exactly count bytes, the BUFV size just checked.
  loader.CopyTagDataToPointer(fresh, count);
  delete[] bytes_;
  bytes_ = fresh;
  count_ = count;
  return true;
}
