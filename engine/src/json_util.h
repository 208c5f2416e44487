// Conversions between channel values and project JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builtin_types.h"
#include "kestrum/value_channels.h"

namespace kestrum {

// Finite floats as numbers; NaN and infinities as "nan", "inf", "-inf".
Json FloatToJson(float v);
std::optional<float> JsonToFloat(const Json& j);

std::string Base64Encode(const std::vector<std::uint8_t>& bytes);
// Writes the (n + 2) / 3 * 4 characters of n bytes to out; returns how many.
std::size_t Base64EncodeInto(const std::uint8_t* data, std::size_t n, char* out);
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

// Narrow bytes as "text" when they are UTF-8, else "textBytes" (base64); wide
// units as "wide" (UTF-8) unless they hold a lone surrogate, then "wideUnits".
Json TextToJson(const Zel_StringChannel::Value& v);

}  // namespace kestrum
