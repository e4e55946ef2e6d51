#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace voxtari::app {

// Argument readers of the command layer. Each reads one key of the page's
// argument object and converts it to the command's parameter type; a failure
// is the whole "invalid args" text, ready for the page. An argument value
// that is not an object has no keys.
//
// Thread safety: pure.

// Any JSON number, integer or not, as a 32-bit float.
Result<float> read_f32(const nlohmann::json& args, std::string_view command, std::string_view key);

// A JSON integer from -32768 to 32767.
Result<int16_t> read_i16(const nlohmann::json& args, std::string_view command,
                         std::string_view key);

// A string; null and a missing key both mean none.
Result<std::optional<std::string>> read_optional_string(const nlohmann::json& args,
                                                        std::string_view command,
                                                        std::string_view key);

// A JSON integer that fits in 64 bits; null and a missing key both mean
// none.
Result<std::optional<int64_t>> read_optional_i64(const nlohmann::json& args,
                                                 std::string_view command, std::string_view key);

// A JSON integer that fits in 64 bits.
Result<int64_t> read_i64(const nlohmann::json& args, std::string_view command,
                         std::string_view key);

// A string that must be there.
Result<std::string> read_string(const nlohmann::json& args, std::string_view command,
                                std::string_view key);

// How a JSON reader names a value it did not expect: "integer `5`",
// "floating point `1000.5`", "string \"5\"", "null", "boolean `true`",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace voxtari::app
