// ISO 639 language codes: the two letters a DVD gives, the three letters of
// ISO 639-2 (bibliographic) that BDN files take.
#pragma once

#include <string>

// "en" -> "eng", "de" -> "ger"; "und" for "" or a code not in ISO 639-1.
std::string Iso639Part2(const std::string& twoLetters);
