// The recogniser's languages: Tesseract's names for a DVD's two-letter codes,
// where its data lives, and which Debian package brings the data of one.
#pragma once

#include <string>

// Tesseract's name for an ISO 639-1 code, either case ("en" -> "eng",
// "fr" -> "fra", "de" -> "deu", "zh" -> "chi_sim"); "" when it has none.
std::string TesseractLanguage(const std::string& twoLetters);

// The folder of the language data: $TESSDATA_PREFIX (with or without its
// "tessdata"), else Debian's /usr/share/tesseract-ocr/5/tessdata.
std::string TessdataFolder();

// "tesseract-ocr-fra" for "fra" (Debian writes chi_sim as chi-sim).
std::string TessdataPackage(const std::string& language);

// For each language of "eng" or "eng+fra", whether its data is there. The
// first missing one in `missing` when not.
bool TessdataHas(const std::string& languages, std::string& missing);

// A language name that Tesseract could take: letters, digits and "_", joined
// by "+" (never a path).
bool ValidTesseractLanguages(const std::string& languages);
