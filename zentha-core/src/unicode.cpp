/*
 * Provides UTF-8 decoding, encoding, validation, trimming and full case mapping on byte strings.
 * Nearly everything rests on decode, which returns the length of a valid sequence or 0, and each
 * caller picks its own answer to 0: case mapping copies the byte, trimming stops, validation fails
 * and repair writes U+FFFD. Case data comes from included tables that are searched by bisection,
 * so they must stay sorted.
 */
#include "zentha/unicode.hpp"

#include <algorithm>
#include <cstdint>

namespace zentha::unicode {
namespace {

// One code point may map to as many as three; only the first len entries of to are read.
struct CaseMapping {
  char32_t cp;
  std::uint8_t len;
  char32_t to[3];
};

struct CaseClassRange {
  char32_t lo;
  char32_t hi;
  std::uint8_t cls;  // 1 case-ignorable, 2 cased
};

#include "unicode_case_table.inc"

// Needs the table in ascending cp order. Null means the character has no mapping and the caller
// keeps it as it is.
template <std::size_t N>
const CaseMapping* find_mapping(const CaseMapping (&table)[N], char32_t cp) {
  auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                             [](const CaseMapping& m, char32_t c) { return m.cp < c; });
  if (it != std::end(table) && it->cp == cp) return it;
  return nullptr;
}

// Length of the maximal prefix of a well-formed sequence starting at pos (at
// least 1): the bytes that one U+FFFD replaces.
std::size_t prefix_length(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  unsigned char b0 = byte(0);
  std::size_t len;
  // These bounds apply to the second byte only. They are narrowed after E0 and F0 to exclude
  // overlong forms, after ED to exclude surrogates and after F4 to exclude values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < len && pos + k < text.size(); ++k) {
    unsigned char b = byte(k);
    // E2 82 41 stops at k = 2, so two bytes share one replacement. ED A0 80 stops at k = 1,
    // because A0 is above 9F, and its three bytes are replaced one by one.
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
  }
  return k;
}

// Finds the last range starting at or before cp, then checks its inclusive end. Gaps between
// ranges give 0, neither cased nor ignorable. The ranges must be sorted and must not overlap.
int case_class(char32_t cp) {
  auto it = std::upper_bound(std::begin(kCaseClasses), std::end(kCaseClasses), cp,
                             [](char32_t c, const CaseClassRange& r) { return c < r.lo; });
  if (it == std::begin(kCaseClasses)) return 0;
  --it;
  return cp <= it->hi ? it->cls : 0;
}

constexpr char32_t kCapitalSigma = 0x3A3;

// A capital sigma is final when a cased letter precedes it and none follows,
// case-ignorable characters being skipped on both sides.
bool is_final_sigma(std::string_view text, std::size_t pos, std::size_t len) {
  bool cased_before = false;
  std::size_t i = pos;
  while (i > 0) {
    // Steps back over at most three continuation bytes to a possible lead byte. The decoded length
    // must then equal the whole span, or the bytes before i are not one character.
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && i - start < 4) --start;
    char32_t cp;
    if (decode(text, start, cp) != i - start) break;  // invalid byte: neither cased nor ignorable
    int cls = case_class(cp);
    if (cls == 1) {
      i = start;
      continue;
    }
    cased_before = cls == 2;
    break;
  }
  if (!cased_before) return false;
  for (std::size_t j = pos + len; j < text.size();) {
    char32_t cp;
    std::size_t n = decode(text, j, cp);
    // An invalid byte ends the word just as the end of the text does, so the sigma counts as
    // final.
    if (n == 0) return true;
    int cls = case_class(cp);
    if (cls == 1) {
      j += n;
      continue;
    }
    return cls != 2;
  }
  return true;
}

// Invalid bytes pass through unchanged, so the output is valid UTF-8 only if the input was. ASCII
// skips the tables. The result can be longer than the input, since a mapping may expand.
template <std::size_t N>
std::string map_case(std::string_view text, const CaseMapping (&table)[N], bool lower) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      char c = static_cast<char>(b);
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!lower && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out.push_back(c);
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = decode(text, i, cp);
    if (n == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    // Sigma is handled before the table because its lower case depends on its neighbours: the last
    // letter of ΟΔΟΣ becomes ς, while a Σ standing alone becomes σ. The check reads the original
    // text, not out.
    if (lower && cp == kCapitalSigma) {
      append_utf8(out, is_final_sigma(text, i, n) ? 0x3C2 : 0x3C3);
    } else if (const CaseMapping* m = find_mapping(table, cp)) {
      for (std::uint8_t k = 0; k < m->len; ++k) append_utf8(out, m->to[k]);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range ends at U+200A, so the zero width space U+200B is not white space here.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Requires pos < text.size(). On a return of 0, cp may be unset or half built, so test the length
// before using it. E2 82 AC builds 0x2, 0x82, then 0x20AC, and returns 3.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > n) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = s[pos + k];
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below the 0x800 that needs three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Expects a valid code point; the range is not checked here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t invalid_sequence_length(std::string_view text, std::size_t pos) { return prefix_length(text, pos); }

// Returns a view into text, so it lives no longer than the caller's buffer. An invalid byte at
// either end stops the trimming on that side, and an all-blank text gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    std::size_t n = decode(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    if (decode(text, start, cp) != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) { return map_case(text, kLowerMap, true); }
std::string to_upper(std::string_view text) { return map_case(text, kUpperMap, false); }

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = decode(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t n = decode(text, i, cp);
    if (n == 0) {
      append_utf8(out, 0xFFFD);
      // prefix_length is at least 1, so the loop always advances even on a stray byte.
      i += prefix_length(text, i);
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace zentha::unicode
