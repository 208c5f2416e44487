// Conversions between channel values and project JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/value_channels.h"
#include "registry/builtin_types.h"

namespace kestrum {

// Finite floats as numbers; NaN and infinities as "nan", "inf", "-inf".
Json FloatToJson(float v);
std::optional<float> JsonToFloat(const Json& j);

std::string Base64Encode(const std::vector<std::uint8_t>& bytes);
// Writes the (n + 2) / 3 * 4 characters of n bytes to out; returns how many.
std::size_t Base64EncodeInto(const std::uint8_t* data, std::size_t n, char* out);
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);
// len / 4 groups of four characters without padding into len / 4 * 3 bytes;
// false at a character that is not base64.
bool Base64DecodeQuads(const char* text, std::size_t len, std::uint8_t* out);
bool Base64ValidQuads(const char* text, std::size_t len);

// Narrow bytes as "text" when they are UTF-8, else "textBytes" (base64); wide
// units as "wide" (UTF-8) unless they hold a lone surrogate, then "wideUnits".
Json TextToJson(const Zel_StringChannel::Value& v);

// The string-channel part of a plug-in derived from the string channel: its
// own texts and wide flag, kept in a project as a Text channel keeps them.
const std::vector<std::string>& TextPartKeys();
// The texts the string channel holds itself, not what a plug-in makes when read.
Zel_StringChannel::Value TextPartOf(Zel_StringChannel& channel);
// Sets what the entry gives; what it leaves out stays as the plug-in made it.
bool LoadTextPart(Zel_StringChannel& channel, const Json& entry, std::string* error);
// Writes what differs from start, the texts the plug-in was made with.
void SaveTextPart(Zel_StringChannel& channel, const Zel_StringChannel::Value& start, Json& entry);

}  // namespace kestrum
