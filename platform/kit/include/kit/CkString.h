// The kit's string class: one text, handed out in the encodings the channels
// need. The system's ANSI code page is Windows-1252, fixed. Narrow text given
// to append or taken from getString is ANSI, or UTF-8 once put_Utf8(true).
#pragma once

#define KIT_API __attribute__((visibility("default")))

class KIT_API CkString {
 public:
  CkString();
  CkString(const CkString& other);
  CkString& operator=(const CkString& other);
  ~CkString();

  void put_Utf8(bool utf8);
  bool get_Utf8() const;

  void clear();

  // Each appends zero-terminated text; null appends nothing. Ill-formed UTF-8
  // and lone surrogates become U+FFFD where UTF-8 is handed out.
  void append(const char* text);
  void appendAnsi(const char* text);
  // A byte-order mark at the head of the appended text is dropped.
  void appendUtf8(const char* text);
  void appendUtf16(const char16_t* text);

  // Replaces the text by its URL encoding in the named charset ("utf-8", any
  // case, or "ansi"/"windows-1252"): ASCII letters and digits stay, a space
  // becomes '+', every other byte %XX in capitals. False for another charset.
  bool urlEncode(const char* charset);

  // Each zero-terminated, owned by the string and valid until its next change.
  const char* getString();
  const char* getAnsi();
  const char* getUtf8();
  const char16_t* getUtf16();

  int getNumChars() const;  // UTF-16 units
  int getSizeUtf8();        // bytes, without the terminator
  int getSizeAnsi() const;  // bytes, without the terminator

 private:
  struct Impl;
  Impl* impl_;
};
