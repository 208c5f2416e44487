#include "convert.h"

#include <iconv.h>

#include <cerrno>
#include <new>

namespace kit {
namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUtf16 = "UTF-16LE";
#else
constexpr const char* kUtf16 = "UTF-16BE";
#endif

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::bad_alloc();
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string Utf16ToUtf8(const char16_t* text, std::size_t units) {
  std::string out;
  if (text == nullptr || units == 0) return out;
  // One converter per thread: opening one costs more than most conversions.
  thread_local Converter conv("UTF-8", kUtf16);
  iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);

  // iconv refuses an unpaired surrogate (EILSEQ, or EINVAL at the very end);
  // such a unit is replaced and conversion resumes after it.
  std::size_t pos = 0;
  char buffer[1024];
  while (pos < units) {
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text + pos));
    std::size_t inLeft = (units - pos) * sizeof(char16_t);
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t r = iconv(conv.get(), &in, &inLeft, &outPtr, &outLeft);
    int err = errno;
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    pos = units - inLeft / sizeof(char16_t);
    if (r != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) continue;
    if (err == EILSEQ || err == EINVAL) {
      // Only a surrogate can be refused here; stepping one unit keeps progress.
      out.append(kReplacement, 3);
      ++pos;
      iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    throw std::bad_alloc();
  }
  return out;
}

}  // namespace kit
