// Temporary: until the shared text library is in.
#pragma once
#include <string>
namespace musicbrainz {
std::string Utf8ToAnsi(const std::string& s);
std::string AnsiToUtf8(const std::string& s);
}
