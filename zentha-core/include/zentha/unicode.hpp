#pragma once
// Text helpers the store applies to names and values: Unicode White_Space
// trimming, full (multi-character) case mapping and UTF-8 checks. Invalid
// UTF-8 bytes are never white space and pass through case mapping unchanged.
#include <string>
#include <string_view>

namespace zentha::unicode {

bool is_white_space(char32_t cp);

// Leading and trailing White_Space removed.
std::string_view trim(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Full lower-casing, including the final-sigma rule.
std::string to_lower(std::string_view text);
// Full upper-casing (ß becomes SS).
std::string to_upper(std::string_view text);

bool is_valid_utf8(std::string_view text);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Decodes one code point at text[pos]; returns its length in bytes, or 0 when
// the bytes there are not a valid UTF-8 sequence.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp);
void append_utf8(std::string& out, char32_t cp);
// Bytes at text[pos] that one U+FFFD stands for when no valid sequence starts
// there (the maximal prefix of a well-formed sequence, at least 1).
std::size_t invalid_sequence_length(std::string_view text, std::size_t pos);

}  // namespace zentha::unicode
