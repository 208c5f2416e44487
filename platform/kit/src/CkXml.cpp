#include "kit/CkXml.h"

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "files/open_regular.h"
#include "text/convert.h"

namespace {

// One parsed document. Element objects share it, so a tree lives as long as
// the last object that points into it.
struct Tree {
  pugi::xml_document doc;
  bool trim = false;
};

// Whitespace as the matching and trimming rules know it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Through UTF-16, so that a leading U+FEFF of a text is kept as a character.
void Put(CkString& s, std::string_view utf8) {
  s.clear();
  s.appendUtf16(text::Utf8ToUtf16(utf8).c_str());
}

bool IsElement(const pugi::xml_node& n) { return n.type() == pugi::node_element; }

pugi::xml_node FirstElement(const pugi::xml_node& n) {
  pugi::xml_node c = n.first_child();
  while (c && !IsElement(c)) c = c.next_sibling();
  return c;
}

pugi::xml_node NextElement(const pugi::xml_node& n) {
  pugi::xml_node c = n.next_sibling();
  while (c && !IsElement(c)) c = c.next_sibling();
  return c;
}

// The key is never empty; a first-byte test spares most calls.
bool HasTag(const pugi::xml_node& n, const std::string& tag) {
  const char* name = n.name();
  return name[0] == tag[0] && std::strcmp(name, tag.c_str()) == 0;
}

// ---- loading ----

// A short text without '<' that ends in ".xml" names a file.
bool NamesFile(std::string_view text) {
  if (text.find('<') != std::string_view::npos) return false;
  std::string_view cut = Trim(text);
  if (cut.size() >= 100 || cut.size() < 4) return false;
  std::string_view end = cut.substr(cut.size() - 4);
  static constexpr char kExt[] = ".xml";
  for (int i = 0; i < 4; ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

// The encoding an 8-bit document names in its declaration, or empty. Only a
// document that starts with the declaration itself (no byte-order mark) is
// looked at; names outside XML's encoding-name syntax are refused ("?").
std::string DeclaredEncoding(std::string_view data) {
  if (data.size() < 6 || data.substr(0, 5) != "<?xml" || !IsBlank(data[5])) return {};
  std::size_t end = data.find("?>");
  if (end == std::string_view::npos) return {};
  std::string_view decl = data.substr(5, end - 5);
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t i = at + 8;
  while (i < decl.size() && IsBlank(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && IsBlank(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  char quote = decl[i++];
  std::size_t close = decl.find(quote, i);
  if (close == std::string_view::npos) return {};
  std::string name(decl.substr(i, close - i));
  bool valid = !name.empty() && name.size() <= 40 &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  for (char c : name) {
    valid = valid && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-');
  }
  return valid ? name : "?";
}

// Encodings pugixml tells apart by itself: UTF-8, and UTF-16 and UTF-32 (a
// document that really is in one of those does not begin with 8-bit "<?xml").
bool LeftToParser(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "utf-8" || lower == "utf8" || lower.rfind("utf-16", 0) == 0 || lower.rfind("utf-32", 0) == 0;
}

// Decodes a whole document from a named encoding to UTF-8; false on an
// encoding iconv does not know or a byte sequence it cannot decode.
bool DecodeToUtf8(const std::string& encoding, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char buffer[16384];
  bool ok = true;
  bool flushing = false;  // after the input, once more for a stateful encoding's end
  for (;;) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &dst, &dstLeft) : iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    int err = errno;
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (r == static_cast<std::size_t>(-1)) {
      if (err == E2BIG) continue;
      ok = false;  // an invalid or incomplete sequence
      break;
    }
    if (flushing) break;
    if (srcLeft == 0) flushing = true;
  }
  iconv_close(cd);
  return ok;
}

bool Parse(Tree& tree, const void* data, std::size_t size, pugi::xml_encoding encoding) {
  // Default options: no comments or processing instructions become nodes,
  // and white-space-only text between elements is dropped.
  pugi::xml_parse_result r = tree.doc.load_buffer(data, size, pugi::parse_default, encoding);
  return r && tree.doc.document_element();
}

bool ParseFile(Tree& tree, const std::string& path) {
  // Only a regular file under the size limit: never a pipe, nor a document
  // too large to hold.
  std::string data;
  if (files::ReadWholeFile(path.c_str(), &data) != 0) return false;
  std::string encoding = DeclaredEncoding(data);
  if (encoding == "?") return false;
  if (encoding.empty() || LeftToParser(encoding)) return Parse(tree, data.data(), data.size(), pugi::encoding_auto);
  std::string utf8;
  if (!DecodeToUtf8(encoding, data, utf8)) return false;
  return Parse(tree, utf8.data(), utf8.size(), pugi::encoding_utf8);
}

}  // namespace

struct CkXml::Impl {
  std::shared_ptr<Tree> tree;
  pugi::xml_node node;  // null in a new, empty document
  bool utf8 = false;

  // A tag or name handed in, as UTF-8 and cut at both ends.
  std::string Key(const char* text) const {
    if (text == nullptr) return {};
    std::string_view cut = Trim(text);
    return utf8 ? std::string(cut) : text::AnsiToUtf8(cut);
  }

  // A new object for a found element of the same tree; null for none.
  CkXml* Found(const pugi::xml_node& n) const {
    if (!n) return nullptr;
    std::unique_ptr<Impl> impl(new Impl{tree, n, utf8});
    CkXml* found = new CkXml(impl.get());
    impl.release();
    return found;
  }
};

CkXml::CkXml() : impl_(new Impl) { impl_->tree = std::make_shared<Tree>(); }

CkXml::CkXml(Impl* impl) : impl_(impl) {}

CkXml::~CkXml() { delete impl_; }

void CkXml::put_Utf8(bool on) { impl_->utf8 = on; }

bool CkXml::get_Utf8() const { return impl_->utf8; }

bool CkXml::LoadXml(const char* xmlOrPath, bool trim) {
  if (xmlOrPath == nullptr) return false;
  try {
    std::string converted;
    std::string_view input(xmlOrPath);
    if (!impl_->utf8) {
      converted = text::AnsiToUtf8(input);
      input = converted;
    }
    auto tree = std::make_shared<Tree>();
    // A path may be written the Windows way.
    bool ok = NamesFile(input) ? ParseFile(*tree, text::WindowsPathToPosix(Trim(input)))
                               : Parse(*tree, input.data(), input.size(), pugi::encoding_utf8);
    if (!ok) return false;
    tree->trim = trim;
    impl_->node = tree->doc.document_element();
    impl_->tree = std::move(tree);
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// Breadth-first order sorts by depth, then by document order: the winner is
// the shallowest match, the first in the document among those. One walk in
// document order finds it; memory follows document order, where a walk level
// by level would jump about, and pugixml's own walker spares a call per step.
class ShallowestTag : public pugi::xml_tree_walker {
 public:
  explicit ShallowestTag(const std::string& key) : key_(key) {}
  bool for_each(pugi::xml_node& n) override {
    const int d = depth() + 1;  // the walker counts the root's children as 0
    // Text has an empty name, which no key equals.
    if (d < bestDepth_ && HasTag(n, key_)) {
      best_ = n;
      bestDepth_ = d;
      return d > 1;  // nothing beats a child of the root
    }
    return true;
  }
  pugi::xml_node best() const { return best_; }

 private:
  const std::string& key_;
  pugi::xml_node best_;
  int bestDepth_ = INT_MAX;
};

}  // namespace

CkXml* CkXml::SearchForTag(const char* tag) const {
  try {
    const std::string key = impl_->Key(tag);
    pugi::xml_node root = impl_->node;
    if (key.empty() || !root) return nullptr;
    if (HasTag(root, key)) return impl_->Found(root);
    ShallowestTag walker(key);
    root.traverse(walker);
    return impl_->Found(walker.best());
  } catch (...) {
  }
  return nullptr;
}

CkXml* CkXml::GetNthChildWithTag(const char* tag, int n) const {
  try {
    std::string key = impl_->Key(tag);
    if (key.empty() || n < 0) return nullptr;
    for (pugi::xml_node c = FirstElement(impl_->node); c; c = NextElement(c)) {
      if (HasTag(c, key) && n-- == 0) return impl_->Found(c);
    }
  } catch (...) {
  }
  return nullptr;
}

CkXml* CkXml::FirstChildWithTag(const char* tag) const { return GetNthChildWithTag(tag, 0); }

CkXml* CkXml::GetChild(int index) const {
  try {
    if (index < 0) return nullptr;
    for (pugi::xml_node c = FirstElement(impl_->node); c; c = NextElement(c)) {
      if (index-- == 0) return impl_->Found(c);
    }
  } catch (...) {
  }
  return nullptr;
}

int CkXml::NumChildrenHavingTag(const char* tag) const {
  try {
    std::string key = impl_->Key(tag);
    if (key.empty()) return 0;
    int count = 0;
    // Text has an empty name, which no key equals.
    for (pugi::xml_node c = impl_->node.first_child(); c; c = c.next_sibling()) count += HasTag(c, key);
    return count;
  } catch (...) {
    return 0;
  }
}

int CkXml::get_NumChildren() const {
  int count = 0;
  for (pugi::xml_node c = FirstElement(impl_->node); c; c = NextElement(c)) ++count;
  return count;
}

int CkXml::get_NumAttributes() const {
  int count = 0;
  for (pugi::xml_attribute a = impl_->node.first_attribute(); a; a = a.next_attribute()) ++count;
  return count;
}

bool CkXml::GetAttrValue(const char* name, CkString& value) const {
  try {
    std::string key = impl_->Key(name);
    if (key.empty()) return false;
    for (pugi::xml_attribute a = impl_->node.first_attribute(); a; a = a.next_attribute()) {
      if (std::strcmp(a.name(), key.c_str()) == 0) {
        Put(value, a.value());
        return true;
      }
    }
  } catch (...) {
  }
  return false;
}

void CkXml::get_Content(CkString& content) const {
  try {
    std::string text;
    for (pugi::xml_node c = impl_->node.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    if (impl_->tree->trim) text = std::string(Trim(text));
    Put(content, text);
  } catch (...) {
    content.clear();
  }
}

void CkXml::get_Tag(CkString& tag) const {
  try {
    Put(tag, impl_->node.name());
  } catch (...) {
    tag.clear();
  }
}
