// The kit's string class: one text, handed out in the encodings the channels
// need. The system's ANSI code page is Windows-1252, fixed.
#pragma once

#define KIT_API __attribute__((visibility("default")))

class KIT_API CkString {
 public:
  CkString();
  CkString(const CkString& other);
  CkString& operator=(const CkString& other);
  ~CkString();

  void clear();

  // Appends zero-terminated UTF-16 text; null appends nothing. A lone
  // surrogate becomes U+FFFD.
  void appendUtf16(const char16_t* text);

  // The text as zero-terminated UTF-8, owned by the string and valid until
  // its next change.
  const char* getUtf8();

 private:
  struct Impl;
  Impl* impl_;
};
