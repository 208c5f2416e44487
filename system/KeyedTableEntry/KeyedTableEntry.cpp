/*
 * Implements a float channel backed by a map from text keys to floats, where the text child in
 * slot 0 picks the entry. Reads copy the entry's value, or 0 when absent, into the base float;
 * writes store into the map and then into the base. Keys must be 1 to 499 bytes; otherwise reads
 * return the base's last value and writes are dropped. Saving emits four tagged blocks: key size,
 * keys, value size, values. Loading parses them into a fresh map and swaps it in only on success.
 */
#include "KeyedTableEntry.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "kestrum/plugin.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("96E880AC-F078-402C-911F-FEC9853C5F86");
constexpr const char* kTypeName = "KeyedTableEntry";

enum Link { kKey, kLinkCount };

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("Key"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kestrum::kFloatChannelGuid,
                                            kestrum::TypeFill::Plain};

// Little-endian whatever the host: the bytes 01 02 00 00 give 0x201 = 513.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Copying the bits with memcpy, rather than casting the pointer, is the defined way in C++ to
// reinterpret them. For example, 00 00 C0 3F reads as 1.5f.
float ReadFloat(const std::uint8_t* p) {
  const std::uint32_t bits = ReadU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void WriteFloat(std::uint8_t* p, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  WriteU32(p, bits);
}

// One blob as the project holds it: a 4-byte size block, then the blob
// block. The blob holds at most the claimed size and at most what the block
// has, so a block larger or smaller than it claims is never read past.
struct Blob {
  std::uint32_t claimed = 0;
  std::size_t blockSize = 0;
  std::vector<std::uint8_t> bytes;
};

}  // namespace

KESTRUM_PLUGIN(Zel_KeyedTableEntry, kIdentity, kLinks, kLinkCount)

Zel_KeyedTableEntry::Zel_KeyedTableEntry() {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
  keyLengthLimit = 500;
}

Zel_KeyedTableEntry::~Zel_KeyedTableEntry() = default;

bool Zel_KeyedTableEntry::CurrentKey(const char** key, std::size_t* length) {
  Vyr_Channel* child = GetChild(kKey);
  if (child == nullptr) return false;
  const char* text = kestrum::AsText(child)->GetString();
  if (text == nullptr) return false;
  // Counting stops at the limit: a longer text is no key whatever its length.
  const std::size_t n = strnlen(text, static_cast<std::size_t>(keyLengthLimit));
  if (n < 1 || n >= static_cast<std::size_t>(keyLengthLimit)) return false;
  *key = text;
  *length = n;
  return true;
}

float Zel_KeyedTableEntry::GetFloat() {
  const char* key = nullptr;
  std::size_t length = 0;
  if (!CurrentKey(&key, &length)) return Zel_FloatChannel::GetFloat();
  const auto it = valueMap.find(std::string_view(key, length));
  // A missing key is not inserted. The base is set to 0, so the caller gets 0 while the table
  // stays unchanged.
  Zel_FloatChannel::SetFloat(it != valueMap.end() ? it->second : 0.0f);
  return Zel_FloatChannel::GetFloat();
}

void Zel_KeyedTableEntry::SetFloat(float value) {
  const char* key = nullptr;
  std::size_t length = 0;
  // With an invalid key or no child, the write is dropped entirely, including the base value.
  if (!CurrentKey(&key, &length)) return;
  try {
    const auto it = valueMap.find(std::string_view(key, length));
    if (it != valueMap.end())
      it->second = value;
    else
      valueMap.emplace(std::string(key, length), value);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("LocalScoreStorage: out of memory; a number was not stored");
    return;
  }
  Zel_FloatChannel::SetFloat(value);
}

// Running refreshes the base value from the table entry for the current key.
void Zel_KeyedTableEntry::CallChannel() { GetFloat(); }

void Zel_KeyedTableEntry::ClearMap() { valueMap.clear(); }

void Zel_KeyedTableEntry::pdi(int number) {
  char text[20];
  std::memset(text, 0, sizeof text);
  std::snprintf(text, sizeof text, "%d", number);
  hostEngine->InfoMessage(text);
}

void Zel_KeyedTableEntry::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

bool Zel_KeyedTableEntry::SaveChannel(VyrFileSaver& saver) {
  if (!Vyr_Channel::SaveChannel(saver)) return false;
  std::uint64_t keyBytes = 0;
  // Each entry takes a 4-byte length, the key bytes and a terminating zero. For example, "a" and
  // "bc" give 6 + 7 = 13 key bytes and 8 value bytes.
  for (const auto& entry : valueMap) keyBytes += 4 + entry.first.size() + 1;
  const std::uint64_t valueBytes = 4 * static_cast<std::uint64_t>(valueMap.size());
  // Both sizes are written as 32-bit numbers, so a larger table is refused before any of its
  // blocks is written.
  if (keyBytes > UINT32_MAX || valueBytes > UINT32_MAX) {
    hostEngine->ErrorMessage("LocalScoreStorage: saving failed: the table is too large");
    return false;
  }
  std::vector<std::uint8_t> keys, values;
  try {
    keys.resize(static_cast<std::size_t>(keyBytes));
    values.resize(static_cast<std::size_t>(valueBytes));
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("LocalScoreStorage: saving failed: out of memory");
    return false;
  }
  std::size_t k = 0, w = 0;
  for (const auto& entry : valueMap) {
    const std::size_t n = entry.first.size();
    // The stored length counts the trailing zero, so "a" is written with length 2.
    WriteU32(&keys[k], static_cast<std::uint32_t>(n + 1));
    std::memcpy(&keys[k + 4], entry.first.data(), n);
    keys[k + 4 + n] = 0;
    k += 4 + n + 1;
    WriteFloat(&values[w], entry.second);
    w += 4;
  }
  std::uint8_t sizeK[4], sizeV[4];
  WriteU32(sizeK, static_cast<std::uint32_t>(keyBytes));
  WriteU32(sizeV, static_cast<std::uint32_t>(valueBytes));
  // The order is fixed as LSSS, LSSB, LSFS, LSFB, and LoadChannel looks for the tags in that same
  // order.
  const struct {
    const char* tag;
    const std::uint8_t* data;
    std::size_t size;
  } blocks[] = {{"LSSS", sizeK, 4}, {"LSSB", keys.data(), keys.size()}, {"LSFS", sizeV, 4},
                {"LSFB", values.data(), values.size()}};
  for (const auto& b : blocks) {
    saver.SaveTag(b.tag);
    saver.SaveBlockSize(static_cast<std::uint32_t>(b.size));
    saver.SaveDataToFile(b.data, static_cast<std::uint32_t>(b.size));
  }
  return true;
}

bool Zel_KeyedTableEntry::LoadChannel(VyrFileLoader& loader, Vyr_ChannelGroup* group) {
  if (!Vyr_Channel::LoadChannel(loader, group)) return false;
  const auto line = [this](const std::string& text) { hostEngine->ErrorMessage(("LocalScoreStorage: " + text).c_str()); };
  try {
    const auto read = [&](const char* sizeTag, const char* blobTag, Blob* blob) {
      // A missing size tag also skips its blob. The key and value reads run independently, so both
      // failures are logged before "loading failed".
      if (!loader.GetInfoIfTag(sizeTag)) {
        line(std::string("failed to find ") + sizeTag);
        return false;
      }
      const std::size_t sizeBlock = loader.GetTagDataSize();
      if (sizeBlock != 4) {
        line(std::string(sizeTag) + " holds " + std::to_string(sizeBlock) + " bytes instead of 4");
        return false;
      }
      std::uint8_t size[4];
      loader.CopyTagDataToPointer(size, sizeof size);
      blob->claimed = ReadU32(size);
      if (!loader.GetInfoIfTag(blobTag)) {
        line(std::string("failed to find ") + blobTag);
        return false;
      }
      blob->blockSize = loader.GetTagDataSize();
      // Copies the smaller of the claimed and actual sizes. A claim of 0xFFFFFFFF over a 13-byte
      // block reads 13 bytes, and a claim of 6 over a 70-byte block reads 6.
      blob->bytes.resize(std::min<std::size_t>(blob->claimed, blob->blockSize));
      loader.CopyTagDataToPointer(blob->bytes.data(), blob->bytes.size());
      return true;
    };
    Blob keys, values;
    const bool haveKeys = read("LSSS", "LSSB", &keys);
    const bool haveValues = read("LSFS", "LSFB", &values);
    if (!haveKeys || !haveValues) {
      line("loading failed");
      return false;
    }

    // Read into a table of its own: the channel's table changes only when
    // the whole load succeeds.
    std::map<std::string, float, std::less<>> loaded;
    const std::size_t keyEnd = keys.bytes.size(), valueEnd = values.bytes.size();
    std::size_t k = 0, w = 0;
    // Pairs the i-th key with the i-th float. Stops at the first short header, a length over the
    // limit, or a length running past the keys; pairs read before that are kept.
    while (k < keyEnd && w < valueEnd) {
      if (keyEnd - k < 4 || valueEnd - w < 4) break;
      const std::uint32_t length = ReadU32(&keys.bytes[k]);
      if (length > static_cast<std::uint32_t>(keyLengthLimit) || length > keyEnd - k - 4) break;
      const char* text = reinterpret_cast<const char*>(keys.bytes.data() + k + 4);
      const void* zero = std::memchr(text, 0, length);
      // A key without its zero is taken whole, and an embedded zero ends it early, so a length of
      // 0 gives the empty key. A repeated key keeps the later value.
      const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : length;
      loaded.insert_or_assign(std::string(text, n), ReadFloat(&values.bytes[w]));
      k += 4 + length;
      w += 4;
    }
    // These checks only log, and the load still succeeds. With two keys (13 bytes) and one value
    // (4 bytes), parsing stops after the first pair at k = 6, w = 4, so only the key line is
    // logged.
    if (k != keys.claimed || keys.blockSize != keys.claimed) line("potential map key loading error");
    if (w != values.claimed || values.blockSize != values.claimed) line("potential map value loading error");
    valueMap.swap(loaded);
    return true;
  } catch (const std::bad_alloc&) {
    line("out of memory");
    line("loading failed");
    return false;
  }
}
