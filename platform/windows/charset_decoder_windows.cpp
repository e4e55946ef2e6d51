// Character sets on Windows: the system's code pages for the byte-oriented
// ones, and UTF-16 and UTF-32 by hand, since MultiByteToWideChar does not
// take their code pages.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/utf8_text.h"
#include "platform/charset_decoder.h"

namespace voxtari::platform {
namespace {

// The labels of the WHATWG encoding list and iconv's usual aliases.
constexpr std::pair<const char*, UINT> kCodePages[] = {
    {"shift_jis", 932},     {"shift-jis", 932},     {"sjis", 932},          {"windows-31j", 932},
    {"ms_kanji", 932},      {"x-sjis", 932},        {"csshiftjis", 932},    {"cp932", 932},
    {"ms932", 932},         {"euc-jp", 20932},      {"eucjp", 20932},       {"x-euc-jp", 20932},
    {"iso-2022-jp", 50220}, {"csiso2022jp", 50220}, {"us-ascii", 20127},    {"ascii", 20127},
    {"iso-8859-1", 28591},  {"iso8859-1", 28591},   {"latin1", 28591},      {"l1", 28591},
    {"iso_8859-1", 28591},  {"iso-8859-2", 28592},  {"iso-8859-5", 28595},  {"iso-8859-7", 28597},
    {"iso-8859-9", 28599},  {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251},
    {"windows-1252", 1252}, {"cp1252", 1252},       {"windows-1253", 1253}, {"windows-1254", 1254},
    {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"koi8-r", 20866},      {"koi8-u", 21866},      {"euc-kr", 51949},      {"ks_c_5601-1987", 949},
    {"cp949", 949},         {"gbk", 936},           {"gb2312", 936},        {"cp936", 936},
    {"gb18030", 54936},     {"big5", 950},          {"cp950", 950},         {"utf-7", 65000},
    {"ibm437", 437},        {"cp437", 437},         {"ibm850", 850},        {"cp850", 850},
};

enum class Wide { kNone, kUtf16, kUtf32 };
enum class Order { kFromBom, kLittle, kBig };

// UTF-16 and UTF-32 as iconv reads them: without a byte order the plain
// names start big-endian unless a byte-order mark says otherwise.
struct WideLabel {
  const char* label;
  Wide kind;
  Order order;
};
constexpr WideLabel kWideLabels[] = {
    {"utf-16", Wide::kUtf16, Order::kFromBom},  {"utf16", Wide::kUtf16, Order::kFromBom},
    {"utf-16le", Wide::kUtf16, Order::kLittle}, {"utf-16be", Wide::kUtf16, Order::kBig},
    {"ucs-2", Wide::kUtf16, Order::kFromBom},   {"ucs-2le", Wide::kUtf16, Order::kLittle},
    {"ucs-2be", Wide::kUtf16, Order::kBig},     {"utf-32", Wide::kUtf32, Order::kFromBom},
    {"utf32", Wide::kUtf32, Order::kFromBom},   {"utf-32le", Wide::kUtf32, Order::kLittle},
    {"utf-32be", Wide::kUtf32, Order::kBig},    {"ucs-4", Wide::kUtf32, Order::kFromBom},
    {"ucs-4le", Wide::kUtf32, Order::kLittle},  {"ucs-4be", Wide::kUtf32, Order::kBig},
};

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The code point, or U+FFFD where it is no Unicode scalar value.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    out += kReplacement;
  else
    voxtari::append_utf8(out, static_cast<char32_t>(cp));
}

std::string decode_wide(std::string_view bytes, Wide kind, Order order) {
  const size_t unit = kind == Wide::kUtf16 ? 2 : 4;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };
  const auto read = [&](size_t at, bool little) {
    uint32_t value = 0;
    for (size_t k = 0; k < unit; ++k) value |= byte(at + k) << (8 * (little ? k : unit - 1 - k));
    return value;
  };
  size_t at = 0;
  bool little = order == Order::kLittle;
  if (order == Order::kFromBom && bytes.size() >= unit) {
    if (read(0, true) == 0xFEFF) {
      little = true;
      at = unit;
    } else if (read(0, false) == 0xFEFF) {
      at = unit;
    }
  }
  std::string out;
  out.reserve(bytes.size());
  while (at + unit <= bytes.size()) {
    uint32_t cp = read(at, little);
    at += unit;
    if (kind == Wide::kUtf16 && cp >= 0xD800 && cp <= 0xDBFF && at + 2 <= bytes.size()) {
      const uint32_t low = read(at, little);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    append_utf8(out, cp);
  }
  // A unit cut off by the end: one replacement per byte left over.
  for (; at < bytes.size(); ++at) out += kReplacement;
  return out;
}

std::string to_utf8(const wchar_t* text, int units) {
  if (units <= 0) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(bytes, 0)), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
  return out;
}

// The UTF-7 code page takes no flags.
DWORD strict_flags(UINT code_page) {
  return code_page == 65000 ? 0 : MB_ERR_INVALID_CHARS;
}

// The whole text when it decodes cleanly; else a character at a time, each
// byte that starts no valid character becoming U+FFFD, as iconv is used on
// Linux.
std::string decode_code_page(std::string_view bytes, UINT code_page) {
  const DWORD flags = strict_flags(code_page);
  std::wstring wide(bytes.size() + 1, L'\0');
  const auto attempt = [&](std::string_view piece) {
    return MultiByteToWideChar(code_page, flags, piece.data(), static_cast<int>(piece.size()),
                               wide.data(), static_cast<int>(wide.size()));
  };
  if (bytes.empty()) return {};
  if (const int units = attempt(bytes); units > 0) return to_utf8(wide.data(), units);
  CPINFO info{};
  const size_t longest = GetCPInfo(code_page, &info) ? std::max<UINT>(info.MaxCharSize, 1) : 4;
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    bool decoded = false;
    for (size_t length = 1; length <= longest && at + length <= bytes.size(); ++length) {
      if (const int units = attempt(bytes.substr(at, length)); units > 0) {
        out += to_utf8(wide.data(), units);
        at += length;
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      out += kReplacement;
      ++at;
    }
  }
  return out;
}

// ISO-2022-JP is JIS X 0208 (and JIS X 0201 kana) switched in and out by
// escape sequences; EUC-JP carries the same characters with the high bit
// set, so the text is brought there and decoded with its code page. Some
// systems' converters (wine's among them) have no ISO-2022-JP code page.
std::string iso_2022_jp_as_euc_jp(std::string_view bytes) {
  enum class Set { kAscii, kJis0208, kKana } set = Set::kAscii;
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    const std::string_view rest = bytes.substr(at);
    if (rest.starts_with("\x1b(B") || rest.starts_with("\x1b(J")) {
      set = Set::kAscii;
      at += 3;
    } else if (rest.starts_with("\x1b$B") || rest.starts_with("\x1b$@")) {
      set = Set::kJis0208;
      at += 3;
    } else if (rest.starts_with("\x1b(I")) {
      set = Set::kKana;
      at += 3;
    } else if (rest[0] == '\n' || rest[0] == '\r') {
      set = Set::kAscii;  // every line starts in ASCII
      out += rest[0];
      ++at;
    } else if (set == Set::kJis0208 && rest.size() >= 2) {
      out += static_cast<char>(rest[0] | 0x80);
      out += static_cast<char>(rest[1] | 0x80);
      at += 2;
    } else if (set == Set::kKana) {
      out += '\x8e';
      out += static_cast<char>(rest[0] | 0x80);
      ++at;
    } else {
      // ASCII, or a byte left over: as it is, so that it decodes or is
      // replaced like any other.
      out += rest[0];
      ++at;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
  for (const WideLabel& wide : kWideLabels)
    if (charset == wide.label) return decode_wide(bytes, wide.kind, wide.order);
  if (charset == "iso-2022-jp" || charset == "csiso2022jp") {
    if (!IsValidCodePage(20932) || bytes.size() > 0x3FFFFFFF) return std::nullopt;
    return decode_code_page(iso_2022_jp_as_euc_jp(bytes), 20932);
  }
  for (const auto& [label, code_page] : kCodePages) {
    if (charset != label) continue;
    if (!IsValidCodePage(code_page)) return std::nullopt;
    if (bytes.size() > 0x7FFFFFFF) return std::nullopt;
    return decode_code_page(bytes, code_page);
  }
  return std::nullopt;
}

}  // namespace voxtari::platform
