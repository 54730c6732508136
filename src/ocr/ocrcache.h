// The recognised text of a set's SPUs, kept between sessions in one file per
// set under $XDG_CACHE_HOME/tessera (else ~/.cache/tessera). Each text is
// keyed by a digest of the SPU's picture (its pixel data, size and
// contrasts), so a caption moved or retimed keeps its text. The file is
// written whole to a temporary file and renamed over the old one; a file
// that cannot be read as a whole cache is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class CSubpic;

// The cache's folder, or "" when neither XDG_CACHE_HOME (absolute) nor HOME
// is set.
std::string OcrCacheRoot();

// The picture's key (call under IndexBitmapLock). 0 for an SPU whose pixel
// data cannot be told (not assembled).
uint64_t OcrTextKey(const CSubpic& spu);

class COcrTextCache {
public:
    // The file of the set whose first VOB is `vobPath`, under `root`.
    static std::string FileFor(const std::string& root, const std::string& vobPath);

    // Reads `path`: true when it held a whole cache. A missing or damaged
    // file leaves the cache empty (false).
    bool Load(const std::string& path);
    // Writes every entry to `path` (folders made): temporary file, sync,
    // rename. False (and `error`) when it could not; the old file then stays.
    bool Save(const std::string& path, std::string& error) const;

    const std::string* Find(uint64_t key) const;
    void Put(uint64_t key, const std::string& text) { texts[key] = text; }
    size_t Size() const { return texts.size(); }
    void Clear() { texts.clear(); }

private:
    std::unordered_map<uint64_t, std::string> texts;
};
