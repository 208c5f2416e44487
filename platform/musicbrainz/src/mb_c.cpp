/*
 * Implements the C interface over one query object. The object holds the encoding flag, the
 * device, the last error, the answer's root and a cursor into that answer. mb_Query reads the
 * disc, asks the web service and resets the cursor to the new root. mb_Select1 and the result
 * getters then walk selectors from the cursor's current resource. Every entry point accepts a null
 * object, and no exception crosses the interface: each one becomes a zero return or, in mb_Query,
 * the error text.
 */
#include "musicbrainz/mb_c.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "disc.h"
#include "musicbrainz/queries.h"
#include "result_model.h"
#include "text/convert.h"
#include "web_service.h"

struct MbQueryObject {
  bool utf8 = true;
  int depth = 2;
  std::string device;
  std::string error;
  // Keeps the answer alive alongside the cursor, which starts at this root after a successful
  // query.
  std::shared_ptr<musicbrainz::Resource> root;
  musicbrainz::Cursor cursor;
};

namespace {

// Texts cross the interface in the object's encoding; inside they are UTF-8.
std::string In(const MbQueryObject* o, const char* s) {
  if (!s) return {};
  return o->utf8 ? std::string(s) : text::AnsiToUtf8(s);
}

std::string Out(const MbQueryObject* o, const std::string& s) {
  return o->utf8 ? s : text::Utf8ToAnsi(s);
}

// Copies at most size - 1 bytes and always terminates the buffer. "Hello" into a buffer of 4 gives
// "Hel" and still returns 1. A null buffer, or a size of 0 or less, writes nothing and returns 0.
int CopyOut(const std::string& text, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const std::size_t n = text.size() < static_cast<std::size_t>(size - 1) ? text.size() : static_cast<std::size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 1;
}

int ResultData(musicbrainz_t o, const char* selector, char* buffer, int size, int ordinal) {
  if (!o || !selector || o->cursor.Empty()) return 0;
  try {
    musicbrainz::Selected s = musicbrainz::Walk(o->cursor.Current(), selector, ordinal);
    // A selector ending on a list, a count or a resource without a URI gives no text, so the call
    // returns 0.
    if (!s.text) return 0;
    return CopyOut(Out(o, *s.text), buffer, size);
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

musicbrainz_t mb_New(void) { return new (std::nothrow) MbQueryObject(); }

void mb_Delete(musicbrainz_t o) { delete o; }

int mb_WSAInit(musicbrainz_t o) { return o ? 1 : 0; }

int mb_WSAStop(musicbrainz_t o) { return o ? 1 : 0; }

void mb_UseUTF8(musicbrainz_t o, int useUtf8) {
  if (o) o->utf8 = useUtf8 != 0;
}

void mb_SetDepth(musicbrainz_t o, int depth) {
  if (o) o->depth = depth;
}

int mb_SetDevice(musicbrainz_t o, const char* device) {
  if (!o) return 0;
  try {
    o->device = In(o, device);
    return 1;
  } catch (...) {
    return 0;
  }
}

int mb_Query(musicbrainz_t o, const char* query) {
  if (!o) return 0;
  // The previous answer is dropped before anything can fail, so a failed query always leaves the
  // cursor empty and the getters returning 0.
  o->root.reset();
  o->cursor.Reset(nullptr);
  o->error.clear();
  try {
    if (!query || std::strcmp(query, MB_QUERY_CDINFO) != 0) {
      o->error = std::string("unknown query \"") + (query ? query : "") + "\"";
      return 0;
    }
    musicbrainz::Endpoint endpoint;
    // The endpoint is checked first, then the disc is read, then the lookup runs. A bad server
    // setting therefore fails before the drive is touched.
    if (!musicbrainz::EndpointFromEnvironment(endpoint, o->error)) return 0;
    musicbrainz::DiscRead disc = musicbrainz::ReadDisc(o->device);
    if (!disc.ok) {
      o->error = disc.error;
      return 0;
    }
    o->root = musicbrainz::LookupDisc(endpoint, disc.id);
    o->cursor.Reset(o->root);
    return 1;
  } catch (const std::bad_alloc&) {
    o->error = "out of memory";
  } catch (const std::exception& e) {
    o->error = e.what();
    if (o->error.empty()) o->error = "the lookup failed";
  } catch (...) {
    o->error = "the lookup failed";
  }
  o->root.reset();
  o->cursor.Reset(nullptr);
  return 0;
}

void mb_GetQueryError(musicbrainz_t o, char* buffer, int size) {
  if (!o) {
    CopyOut(std::string(), buffer, size);
    return;
  }
  try {
    CopyOut(Out(o, o->error), buffer, size);
  } catch (...) {
    CopyOut(std::string(), buffer, size);
  }
}

int mb_Select(musicbrainz_t o, const char* selector) { return mb_Select1(o, selector, 0); }

int mb_Select1(musicbrainz_t o, const char* selector, int ordinal) {
  if (!o || !selector) return 0;
  try {
    // The back selector is caught before any walk, so it is never looked up as a property. Back
    // refuses to pop the root.
    if (std::strcmp(selector, MB_SELECT_BACK) == 0) return o->cursor.Back() ? 1 : 0;
    return o->cursor.Select(selector, ordinal) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int mb_GetResultData(musicbrainz_t o, const char* selector, char* buffer, int size) {
  return ResultData(o, selector, buffer, size, 0);
}

int mb_GetResultData1(musicbrainz_t o, const char* selector, char* buffer, int size, int ordinal) {
  return ResultData(o, selector, buffer, size, ordinal);
}

int mb_GetResultInt(musicbrainz_t o, const char* selector) {
  if (!o || !selector || o->cursor.Empty()) return 0;
  try {
    musicbrainz::Selected s = musicbrainz::Walk(o->cursor.Current(), selector, 0);
    // A count comes first. Otherwise the text goes through atoi, so a date such as "1994-05-01"
    // gives 1994. A missing value gives 0, the same as a real 0.
    if (s.count) return *s.count;
    if (s.text) return std::atoi(s.text->c_str());
  } catch (...) {
  }
  return 0;
}

}  // extern "C"
