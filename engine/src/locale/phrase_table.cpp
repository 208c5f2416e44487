/*
 * Loads an XML language pack into a map from English phrases to their translations, and answers
 * lookups from that map. OpenPhraseBook reads the whole file, and ParsePack fills a fresh table.
 * That table replaces the channel's table and file path only when every phrase parses, so any
 * failure keeps the earlier table and reports the reason through the host engine. GetPhrase
 * returns a pointer into the table, or into unknown_, which holds the last key that missed so an
 * untranslated phrase comes back as itself.
 */
#include "kestrum/phrase_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <pugixml.hpp>

#include "files/open_regular.h"
#include "registry/builtin_types.h"
#include "text/convert.h"

namespace {

// Registers the phrase-table channel type so the engine can build an empty channel through this
// factory.
kestrum::BuiltinRegistrar g_phraseTableType{kestrum::BuiltinType{
    kestrum::MakeChannelType(kestrum::kPhraseTableTypeName, kestrum::kPhraseTableGuid),
    [] { return new Zel_PhraseTableChannel; }, nullptr, nullptr, {}}};

using Table = std::unordered_map<std::u16string, std::u16string>;

int LineAt(const std::string& bytes, std::ptrdiff_t offset) {
  if (offset < 0) return 0;
  const auto end = bytes.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(bytes.size()));
  return 1 + static_cast<int>(std::count(bytes.begin(), end, '\n'));
}

// The pack's phrases, or false with the reason the file is refused.
bool ParsePack(const std::string& bytes, Table* table, std::string* reason) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
  // A malformed document is refused with pugixml's description and the line where parsing stopped.
  if (!parsed) {
    *reason = std::string(parsed.description()) + " at line " + std::to_string(LineAt(bytes, parsed.offset));
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  if (std::strcmp(root.name(), "languagepack") != 0) {
    *reason = "the root element is <" + std::string(root.name()) + ">, not <languagepack>";
    return false;
  }
  // Only element children are checked; whitespace, comments and other nodes between phrases are
  // skipped.
  for (pugi::xml_node phrase = root.first_child(); phrase; phrase = phrase.next_sibling()) {
    if (phrase.type() != pugi::node_element) continue;
    // Counted only for the phrase that fails: counting for every phrase would
    // make a large pack quadratic to load.
    const auto where = [&] { return " at line " + std::to_string(LineAt(bytes, phrase.offset_debug())); };
    if (std::strcmp(phrase.name(), "phrase") != 0) {
      *reason = "unexpected element <" + std::string(phrase.name()) + ">" + where();
      return false;
    }
    // The "en" attribute is the lookup key, so it is required on every phrase.
    const pugi::xml_attribute en = phrase.attribute("en");
    if (!en) {
      *reason = "a phrase without its \"en\" attribute" + where();
      return false;
    }
    // The translation joins all text and CDATA children, so <phrase
    // en="Hi">Sa<![CDATA[lut]]></phrase> gives "Salut". A comment inside is ignored, but a nested
    // element refuses the whole pack.
    std::string translation;
    for (pugi::xml_node part = phrase.first_child(); part; part = part.next_sibling()) {
      if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
        translation += part.value();
      } else if (part.type() == pugi::node_element) {
        *reason = "the phrase \"" + std::string(en.value()) + "\" holds an element" + where();
        return false;
      }
    }
    // Keys and translations are stored as UTF-16. A key given twice refuses the pack rather than
    // letting either copy win.
    if (!table->emplace(text::Utf8ToUtf16(en.value()), text::Utf8ToUtf16(translation)).second) {
      *reason = "the phrase \"" + std::string(en.value()) + "\" is given twice" + where();
      return false;
    }
  }
  return true;
}

}  // namespace

Zel_PhraseTableChannel::Zel_PhraseTableChannel() { SetChannelName(kestrum::kPhraseTableTypeName); }

Zel_PhraseTableChannel::Zel_PhraseTableChannel(const Zel_PhraseTableChannel& other)
    : Vyr_Channel(other), table_(other.table_), file_(other.file_) {}

// The table and path are copied, but unknown_ is cleared because it only backs the pointer
// returned for the last miss.
Zel_PhraseTableChannel& Zel_PhraseTableChannel::operator=(const Zel_PhraseTableChannel& other) {
  if (this != &other) {
    Vyr_Channel::operator=(other);
    table_ = other.table_;
    file_ = other.file_;
    unknown_.clear();
  }
  return *this;
}

Zel_PhraseTableChannel::~Zel_PhraseTableChannel() = default;

// The UTF-16 path is converted to UTF-8 and from Windows to POSIX form before reading. A read or
// parse failure leaves table_ and file_ unchanged.
void Zel_PhraseTableChannel::OpenPhraseBook(std::u16string path) {
  std::string file;
  try {
    file = text::WindowsPathToPosix(text::Utf16ToUtf8(path));
    std::string bytes;
    std::string reason;
    Table table;
    const int code = files::ReadWholeFile(file.c_str(), &bytes);
    // A nonzero read code is turned into text, so one error line covers both I/O failures and
    // parse failures.
    if (code != 0) reason = files::Reason(code);
    if (code == 0 && ParsePack(bytes, &table, &reason)) {
      table_ = std::move(table);
      file_ = std::move(file);
      return;
    }
    hostEngine->ErrorMessage(std::string(kestrum::kPhraseTableTypeName) + ": cannot load \"" + file + "\": " + reason);
  } catch (const std::bad_alloc&) {
    hostEngine->ErrorMessage("LanguagePack: cannot load a pack: out of memory");
  } catch (...) {
    hostEngine->ErrorMessage("LanguagePack: cannot load a pack");
  }
}

// A hit returns the translation's buffer inside table_, which stays valid until the table is
// replaced. A miss stores the key in unknown_ and returns it, so the caller shows the English
// text; that pointer is overwritten by the next miss.
const char16_t* Zel_PhraseTableChannel::GetPhrase(std::u16string key) {
  const auto it = table_.find(key);
  if (it != table_.end()) return it->second.c_str();
  unknown_ = std::move(key);
  return unknown_.c_str();
}
