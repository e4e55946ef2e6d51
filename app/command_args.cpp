/*
 * Turns one key of a command's JSON arguments into a typed value or a finished error text. The
 * readers look the key up with find_key, test its JSON type and, for numbers, its range, so that
 * values that do not fit are refused before a cast. Failures end in invalid_args, which gives them
 * a common prefix, while describe_json_value words the offending value. No state is kept between
 * calls.
 */
#include "app/command_args.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace voxtari::app {
namespace {

using nlohmann::json;

tl::unexpected<std::string> invalid_args(std::string_view command, std::string_view key,
                                         std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return failure(std::move(text));
}

// The command is named twice in the result because invalid_args adds its own prefix: key `k` of
// command `c` gives "invalid args `k` for command `c`: command c missing required key k".
tl::unexpected<std::string> missing_key(std::string_view command, std::string_view key) {
  std::string reason = "command ";
  reason.append(command).append(" missing required key ").append(key);
  return invalid_args(command, key, reason);
}

tl::unexpected<std::string> invalid_type(std::string_view command, std::string_view key,
                                         const json& value, std::string_view expected) {
  return invalid_args(
      command, key,
      "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

// Gives nullptr for a missing key and for arguments that are not an object, but a real pointer for
// a key that holds null, so callers can tell the two apart. The pointer refers into args and is
// good only while args lives unchanged.
const json* find_key(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Without a precision, to_chars writes the shortest digits that read back as the same double. NaN
// and the infinities must be answered first, or the last step would append ".0" to their names.
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc{} ? end : buffer);
  // Exponents read "1e21", and a whole number keeps its decimal point ("5.0").
  if (auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
  // An exponent counts as well as a point, so that "1e21" does not become "1e21.0".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string quote(const std::string& s) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that those from 0x80 up, the parts of UTF-8 sequences, do
  // not compare as negative and fall under the control-character test; they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char code[12];
          std::snprintf(code, sizeof code, "\\u{%x}", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    // Kept apart from the signed case because values above the int64_t maximum would come out
    // negative there.
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case json::value_t::string:
      return "string " + quote(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

Result<float> read_f32(const json& args, std::string_view command, std::string_view key) {
  const json* value = find_key(args, key);
  if (!value) return missing_key(command, key);
  if (!value->is_number()) return invalid_type(command, key, *value, "f32");
  // Beyond the float range the conversion has no defined result.
  const double number = value->get<double>();
  // The test is on the magnitude, so it covers both signs: 1e39 and -1e39 are refused here, while
  // 0.1 goes on and is rounded to the nearest float.
  if (std::abs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
    return invalid_args(command, key,
                        "invalid value: " + describe_json_value(*value) + ", expected f32");
  }
  return static_cast<float>(number);
}

Result<int16_t> read_i16(const json& args, std::string_view command, std::string_view key) {
  const json* value = find_key(args, key);
  if (!value) return missing_key(command, key);
  // The unsigned case must come first, since is_number_integer is true for unsigned values too.
  // Read as int64_t, 18446744073709551615 would turn into -1 and pass the range check below.
  if (value->is_number_unsigned()) {
    const auto n = value->get<uint64_t>();
    if (n > 32767) {
      return invalid_args(command, key,
                          "invalid value: " + describe_json_value(*value) + ", expected i16");
    }
    return static_cast<int16_t>(n);
  }
  if (value->is_number_integer()) {
    const auto n = value->get<int64_t>();
    if (n < -32768 || n > 32767) {
      return invalid_args(command, key,
                          "invalid value: " + describe_json_value(*value) + ", expected i16");
    }
    return static_cast<int16_t>(n);
  }
  // Floating-point numbers end here even when whole: 5.0 is refused as "floating point `5.0`", not
  // rounded.
  return invalid_type(command, key, *value, "i16");
}

Result<std::optional<std::string>> read_optional_string(const json& args, std::string_view command,
                                                        std::string_view key) {
  const json* value = find_key(args, key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return invalid_type(command, key, *value, "a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<int64_t>> read_optional_i64(const json& args, std::string_view command,
                                                 std::string_view key) {
  const json* value = find_key(args, key);
  if (!value || value->is_null()) return std::optional<int64_t>{};
  if (value->is_number_integer() && !value->is_number_unsigned())
    return std::optional<int64_t>(value->get<int64_t>());
  // Unsigned values are accepted up to 9223372036854775807. One more than that would become
  // negative in the cast, so it falls through to the type error.
  if (value->is_number_unsigned() &&
      value->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::optional<int64_t>(static_cast<int64_t>(value->get<uint64_t>()));
  return invalid_type(command, key, *value, "i64");
}

Result<int64_t> read_i64(const json& args, std::string_view command, std::string_view key) {
  // Presence is checked separately because read_optional_i64 gives the same empty result for a
  // missing key and for null.
  if (!find_key(args, key)) return missing_key(command, key);
  auto value = read_optional_i64(args, command, key);
  if (!value) return failure(std::move(value.error()));
  // An empty result can now only mean that the key holds null; the nullptr becomes a JSON null,
  // and the text reads "invalid type: null, expected i64".
  if (!*value) return invalid_type(command, key, nullptr, "i64");
  return **value;
}

Result<std::string> read_string(const json& args, std::string_view command, std::string_view key) {
  const json* value = find_key(args, key);
  if (!value) return missing_key(command, key);
  // Null is refused here as a wrong type, unlike in read_optional_string.
  if (!value->is_string()) return invalid_type(command, key, *value, "a string");
  return value->get<std::string>();
}

}  // namespace voxtari::app
