// The language-pack channel on real pack files: lookups, unknown keys, and
// packs that cannot be used.
#include <cstdlib>
#include <fstream>

#include "kestrum/phrase_table.h"
#include "peak_memory.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

// Makes a fresh folder under the system temp directory and, on destruction, removes it with
// everything in it; the error_code overload keeps a failed removal from throwing out of the
// destructor.
struct Dir {
  fs::path path;
  Dir() {
    std::string t = (fs::temp_directory_path() / "pack-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer; the
    // returned name is that same buffer.
    path = mkdtemp(t.data());
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Writes the bytes unchanged; the temporary stream is flushed and closed at the end of the
// statement, before any following open.
void Write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Each byte becomes one UTF-16 code unit of the same value, so only single-byte characters come
// through intact.
std::u16string U16(const fs::path& p) {
  std::u16string out;
  for (unsigned char c : p.string()) out += c;  // ASCII paths only
  return out;
}

// Four phrases that exercise entity escapes in a key, a CDATA body with markup characters, an
// empty element, and a UTF-8 key and value, which the lookups below match by their UTF-16 forms.
const std::string kPack =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<languagepack language=\"xx\">\n"
    "  <phrase en=\"Play\">Jouer</phrase>\n"
    "  <phrase en=\"Tom &amp; Jerry\"><![CDATA[<Tom> & Jerry]]></phrase>\n"
    "  <phrase en=\"Empty\"/>\n"
    "  <phrase en=\"Caf\xC3\xA9\">\xE5\x96\xAB\xE8\x8C\xB6\xE5\xBA\x97</phrase>\n"
    "</languagepack>\n";

}  // namespace

TEST(PhraseTable, TypeAndLookups) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindType("LanguagePack");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "DAE89EFD-01BD-42F9-935E-CBC384850A36");
  auto* pack = fx.Make<Zel_PhraseTableChannel>("LanguagePack", "pack");
  ASSERT_NE(pack, nullptr);

  // Before any load the key answers for itself.
  EXPECT_EQ(std::u16string(pack->GetPhrase(u"Play")), u"Play");

  Dir dir;
  // The three leading bytes are a UTF-8 byte-order mark; the load must accept it with no error and
  // still count all 4 phrases.
  Write(dir.path / "xx.xml", "\xEF\xBB\xBF" + kPack);  // with a byte-order mark
  pack->OpenPhraseBook(U16(dir.path / "xx.xml"));
  EXPECT_TRUE(fx.Errors().empty());
  EXPECT_EQ(pack->PhraseCount(), 4u);

  const char16_t* play = pack->GetPhrase(u"Play");
  const struct {
    std::u16string key, want;
  } cases[] = {
      {u"Play", u"Jouer"},
      {u"Tom & Jerry", u"<Tom> & Jerry"},
      {u"Empty", u""},
      {u"Caf\u00E9", u"\u55AB\u8336\u5E97"},
      {u"play", u"play"},  // keys are exact
      {u"", u""},
      {u"Not in the pack", u"Not in the pack"},
  };
  // Keys missing from the pack, including a case variant and the empty key, come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(std::u16string(pack->GetPhrase(c.key)), c.want);
  EXPECT_EQ(std::u16string(play), u"Jouer") << "a translation stays valid across lookups";

  // An unknown key outlives the argument it came in.
  const char16_t* unknown = pack->GetPhrase(std::u16string(200, u'k'));
  EXPECT_EQ(std::u16string(unknown), std::u16string(200, u'k'));

  // The shipped packs load.
  for (const char* lang : {"fr", "ja"}) {
    // The packs load in order, so the Japanese pack, loaded last, is the one that answers the
    // lookup after the loop.
    pack->OpenPhraseBook(U16(fs::path(KESTRUM_SOURCE_DIR) / "examples" / "lang" / (std::string(lang) + ".xml")));
    EXPECT_GE(pack->PhraseCount(), 12u) << lang;
  }
  EXPECT_EQ(std::u16string(pack->GetPhrase(u"Play")), u"\u30D7\u30EC\u30A4");
  EXPECT_TRUE(fx.Errors().empty());
}

TEST(PhraseTable, PackThatCannotBeUsedKeepsTheTable) {
  Fixture fx;
  auto* pack = fx.Make<Zel_PhraseTableChannel>("LanguagePack", "pack");
  Dir dir;
  Write(dir.path / "good.xml", kPack);
  // Backslashes in the path are separators.
  std::u16string backslashed = U16(dir.path) + u"\\good.xml";
  // Loads as dir/good.xml, giving the table that every failing case below must leave in place.
  pack->OpenPhraseBook(backslashed);
  ASSERT_EQ(pack->PhraseCount(), 4u);

  // A case with sparseSize set is first written, then grown by resize_file, so its size is large
  // while it holds almost no data.
  const struct {
    const char* name;
    std::string bytes;  // empty: no file
    const char* reason;
    std::uint64_t sparseSize = 0;  // the file grown to this size, its bytes holes
  } cases[] = {
      {"missing.xml", "", "No such file or directory"},
      {"broken.xml", "<languagepack>\n<phrase en=\"a\">b</phrase>\n<phrase en=\"c\">", "at line 3"},
      {"root.xml", "<pack><phrase en=\"a\">b</phrase></pack>", "<pack>, not <languagepack>"},
      {"nokey.xml", "<languagepack>\n<phrase>b</phrase></languagepack>", "without its \"en\" attribute at line 2"},
      {"twice.xml", "<languagepack><phrase en=\"a\">b</phrase><phrase en=\"a\">c</phrase></languagepack>",
       "\"a\" is given twice"},
      {"nested.xml", "<languagepack><phrase en=\"a\">b<i>c</i></phrase></languagepack>", "holds an element"},
      {"other.xml", "<languagepack><entry en=\"a\">b</entry></languagepack>", "unexpected element <entry>"},
      {"empty.xml", " ", "No document element"},
      {"huge.xml", "<languagepack>", "1 GiB or larger", std::uint64_t{1} << 30},
      {"huger.xml", "<languagepack>", "1 GiB or larger", std::uint64_t{5} << 30},
  };
  // The peak is taken before the cases; a rise of under 256 MiB shows that neither the 1 GiB nor
  // the 5 GiB file was read into memory.
  const std::uint64_t peak = PeakResidentBytes();
  for (const auto& c : cases) {
    fx.ClearLog();
    const fs::path p = dir.path / c.name;
    if (!c.bytes.empty()) Write(p, c.bytes);
    if (c.sparseSize != 0) fs::resize_file(p, c.sparseSize);
    pack->OpenPhraseBook(U16(p));
    const auto errors = fx.Errors();
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_NE(errors[0].find("LanguagePack: cannot load \"" + p.string() + "\": "), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
    // Each failed load leaves the earlier table answering, so Play still gives Jouer.
    EXPECT_EQ(std::u16string(pack->GetPhrase(u"Play")), u"Jouer") << c.name << " replaced the table";
  }
  EXPECT_LT(PeakResidentBytes() - peak, std::uint64_t{256} << 20) << "a pack too large was read";
  fx.ClearLog();
  // A folder path fails with one error and the 4 phrases stay.
  pack->OpenPhraseBook(U16(dir.path));  // a folder
  EXPECT_EQ(fx.Errors().size(), 1u);
  EXPECT_EQ(pack->PhraseCount(), 4u);
}
