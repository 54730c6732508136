/*
 * Translates language codes into Tesseract's names and checks that their data files are installed.
 * TessdataHas looks in the folder that TessdataFolder picks, which is worked out from the
 * environment at each call. It builds file paths from the names as they come, so a list from
 * outside should pass ValidTesseractLanguages first.
 */
#include "ocr/ocrlanguage.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// ISO 639-1 to the names of Tesseract's data files, for the languages it has
// data for that DVDs carry.
const std::pair<const char*, const char*> LANGUAGES[] = {
    {"af", "afr"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"bs", "bos"},
    {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"},
    {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"},
    {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"},
    {"hr", "hrv"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"}, {"is", "isl"}, {"it", "ita"},
    {"iw", "heb"}, {"ja", "jpn"}, {"ka", "kat"}, {"kk", "kaz"}, {"ko", "kor"}, {"la", "lat"},
    {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"}, {"ms", "msa"}, {"mt", "mlt"}, {"nl", "nld"},
    {"nb", "nor"}, {"nn", "nor"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
    {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"},
    {"ta", "tam"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"}, {"zh", "chi_sim"},
};

// Only a regular file counts; stat follows links, so a link to one does too.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string TesseractLanguage(const std::string& twoLetters)
{
    if (twoLetters.size() != 2) return "";
    // The casts to unsigned char matter: tolower is undefined for negative char values. The
    // closing 0 makes the pair a string for strcmp.
    const char lower[3] = {static_cast<char>(std::tolower(static_cast<unsigned char>(twoLetters[0]))),
                           static_cast<char>(std::tolower(static_cast<unsigned char>(twoLetters[1]))), 0};
    for (const auto& [two, name] : LANGUAGES)
        if (std::strcmp(two, lower) == 0) return name;
    return "";
}

std::string TessdataFolder()
{
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    if (prefix && *prefix) {
        std::string folder = prefix;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        struct stat st;
        // The variable may name the data folder or its parent: "/opt/ocr/" becomes "/opt/ocr",
        // then "/opt/ocr/tessdata" if that folder exists.
        if (::stat((folder + "/tessdata").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folder += "/tessdata";
        return folder;
    }
    return "/usr/share/tesseract-ocr/5/tessdata";
}

std::string TessdataPackage(const std::string& language)
{
    std::string package = "tesseract-ocr-" + language;
    // Debian's names are lower case, with '-' for '_'.
    for (char& c : package)
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return package;
}

bool ValidTesseractLanguages(const std::string& languages)
{
    // With no "+" at either end, the look at the next character below stays inside the text.
    if (languages.empty() || languages.front() == '+' || languages.back() == '+') return false;
    for (size_t i = 0; i < languages.size(); ++i) {
        const char c = languages[i];
        if (c == '+') {
            if (languages[i + 1] == '+') return false;
            continue;
        }
        // Refusing "/" and "." keeps a name from leading out of the data folder when it becomes
        // part of a path.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

bool TessdataHas(const std::string& languages, std::string& missing)
{
    const std::string folder = TessdataFolder();
    size_t from = 0;
    // For "eng+fra" the names start at 0 and 4; after the second, `from` is 8, past the size of 7,
    // and the loop ends. An empty list still makes one turn, with an empty name.
    while (from <= languages.size()) {
        size_t plus = languages.find('+', from);
        if (plus == std::string::npos) plus = languages.size();
        const std::string one = languages.substr(from, plus - from);
        if (!Exists(folder + "/" + one + ".traineddata")) {
            // `missing` is written only on failure.
            missing = one;
            return false;
        }
        from = plus + 1;
    }
    return true;
}
