// What the tests of the text-input and wide-string plug-ins share.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrum/phrase_table.h"
#include "testkit.h"
#include "text/convert.h"

namespace strings_test {

namespace fs = std::filesystem;

// Makes a fresh, uniquely named folder under the system temp folder, and removes it with
// everything in it when destroyed.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "strings-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place and creates the folder, so the string's own buffer must
    // be writable.
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
  }
};

inline void WriteBytes(const fs::path& p, const std::string& bytes) {
  // Binary mode writes the bytes unchanged, with no line-ending translation.
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::u16string W(const std::string& utf8) { return text::Utf8ToUtf16(utf8); }
inline std::u16string W(const fs::path& p) { return text::Utf8ToUtf16(p.string()); }
// A null text becomes "(null)", so a comparison reports it instead of converting through a null
// pointer.
inline std::string U8(const char16_t* w) { return w ? text::Utf16ToUtf8(w) : std::string("(null)"); }

// A language pack that records its calls; it can answer null for a key.
class RecordingPack : public Zel_PhraseTableChannel {
 public:
  void OpenPhraseBook(std::u16string path) override {
    opened.push_back(path);
    Zel_PhraseTableChannel::OpenPhraseBook(std::move(path));
  }
  const char16_t* GetPhrase(std::u16string key) override {
    asked.push_back(key);
    // Only the exact nullKey text answers null. Every key is recorded before that check, so null
    // answers are counted too.
    if (key == nullKey) return nullptr;
    return Zel_PhraseTableChannel::GetPhrase(std::move(key));
  }
  std::vector<std::u16string> opened;
  std::vector<std::u16string> asked;
  std::u16string nullKey = u"(answers null)";
};

// The engine owns the pack after Adopt; the returned raw pointer stays usable only while the
// fixture's engine keeps it.
inline RecordingPack* AddRecordingPack(kestrum::test::Fixture& fx, const std::string& id = "pack") {
  auto pack = std::make_unique<RecordingPack>();
  auto* raw = pack.get();
  fx.engine.Adopt(std::move(pack),
                  kestrum::MakeChannelType(kestrum::kPhraseTableTypeName, kestrum::kPhraseTableGuid,
                                           kestrum::kPhraseTableGuid),
                  id);
  return raw;
}

inline fs::path ExamplePack(const char* lang) {
  return fs::path(KESTRUM_SOURCE_DIR) / "examples" / "lang" / (std::string(lang) + ".xml");
}

}  // namespace strings_test
