/*
 * Keeps one text as UTF-16 and builds its UTF-8 and ANSI forms only when a getter asks, caching
 * each until the next change. Every appender, clear and urlEncode edit the UTF-16 text and then
 * call Changed, which marks both caches stale. The narrow getters return pointers into those
 * caches. The mode flag only chooses which narrow form append reads and getString hands out.
 */
#include "kit/CkString.h"

#include <climits>
#include <cstring>
#include <string>

#include "text/convert.h"

// The text is kept as UTF-16; the narrow forms are made when asked for and
// kept until the next change.
struct CkString::Impl {
  std::u16string text;
  std::string utf8, ansi;
  // Each flag says whether its cached string still matches text; every edit must clear them
  // through Changed, or a getter would return bytes of the old text.
  bool utf8Valid = false, ansiValid = false;
  bool utf8Mode = false;

  // Only the flags are reset; the cached strings are overwritten when next asked for.
  void Changed() { utf8Valid = ansiValid = false; }
  const std::string& Utf8() {
    if (!utf8Valid) {
      utf8 = text::Utf16ToUtf8(this->text);
      utf8Valid = true;
    }
    return utf8;
  }
  const std::string& Ansi() {
    if (!ansiValid) {
      ansi = text::Utf16ToAnsi(this->text);
      ansiValid = true;
    }
    return ansi;
  }
};

namespace {
// Sizes are returned as int, so a length above INT_MAX is reported as INT_MAX instead of wrapping
// to a negative number.
int Clamp(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }
}  // namespace

CkString::CkString() : impl_(new Impl) {}

CkString::CkString(const CkString& other) : impl_(new Impl(*other.impl_)) {}

CkString& CkString::operator=(const CkString& other) {
  // The whole Impl is copied, so the target also takes the source's UTF-8 mode and its cached
  // forms.
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}

CkString::~CkString() { delete impl_; }

void CkString::put_Utf8(bool utf8) { impl_->utf8Mode = utf8; }
bool CkString::get_Utf8() const { return impl_->utf8Mode; }

void CkString::clear() {
  impl_->text.clear();
  impl_->Changed();
}

void CkString::append(const char* text) {
  if (impl_->utf8Mode)
    appendUtf8(text);
  else
    appendAnsi(text);
}

void CkString::appendAnsi(const char* text) {
  if (text == nullptr) return;
  impl_->text += text::AnsiToUtf16(text);
  impl_->Changed();
}

void CkString::appendUtf8(const char* text) {
  if (text == nullptr) return;
  std::string_view s(text);
  if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.remove_prefix(3);
  // The first append takes the converted text as it is: a reply of many
  // megabytes is not copied once more.
  if (impl_->text.empty())
    impl_->text = text::Utf8ToUtf16(s);
  else
    impl_->text += text::Utf8ToUtf16(s);
  impl_->Changed();
}

void CkString::appendUtf16(const char16_t* text) {
  if (text == nullptr) return;
  impl_->text.append(text, text::Length16(text));
  impl_->Changed();
}

bool CkString::urlEncode(const char* charset) {
  if (charset == nullptr) return false;
  std::string name(charset);
  // Only ASCII letters are lowered, so "UTF-8" and "Utf-8" match; nothing is trimmed, so " utf-8"
  // is refused.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const bool utf8 = name == "utf-8" || name == "utf8";
  if (!utf8 && name != "ansi" && name != "windows-1252") return false;
  // A reference into the cache, rebuilt first if stale; it is read fully before the swap below
  // replaces the text.
  const std::string& bytes = utf8 ? impl_->Utf8() : impl_->Ansi();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) {
    // Only ASCII letters and digits pass, so '-', '.', '_' and '~' are escaped too; for example é
    // in UTF-8 is C3 A9, and 0xC3 >> 4 = 12 and 0xC3 & 15 = 3 give "%C3".
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      out += static_cast<char16_t>(b);
    } else if (b == ' ') {
      out += u'+';
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[b >> 4]);
      out += static_cast<char16_t>(kHex[b & 15]);
    }
  }
  // The output is all ASCII, so holding it as UTF-16 makes every form equal; Changed then drops
  // the caches built from the old text.
  impl_->text.swap(out);
  impl_->Changed();
  return true;
}

const char* CkString::getString() { return impl_->utf8Mode ? getUtf8() : getAnsi(); }
const char* CkString::getAnsi() { return impl_->Ansi().c_str(); }
const char* CkString::getUtf8() { return impl_->Utf8().c_str(); }
const char16_t* CkString::getUtf16() { return impl_->text.c_str(); }

int CkString::getNumChars() const { return Clamp(impl_->text.size()); }
int CkString::getSizeUtf8() { return Clamp(impl_->Utf8().size()); }
int CkString::getSizeAnsi() const { return Clamp(impl_->text.size()); }
