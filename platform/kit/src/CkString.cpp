#include "kit/CkString.h"

#include <string>

#include "convert.h"

// The text is kept as UTF-8; other forms are made when they are asked for.
struct CkString::Impl {
  std::string utf8;
};

CkString::CkString() : impl_(new Impl) {}

CkString::CkString(const CkString& other) : impl_(new Impl(*other.impl_)) {}

CkString& CkString::operator=(const CkString& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}

CkString::~CkString() { delete impl_; }

void CkString::clear() { impl_->utf8.clear(); }

void CkString::appendUtf16(const char16_t* text) {
  if (text == nullptr) return;
  std::size_t units = 0;
  while (text[units] != 0) ++units;
  impl_->utf8 += kit::Utf16ToUtf8(text, units);
}

const char* CkString::getUtf8() { return impl_->utf8.c_str(); }
