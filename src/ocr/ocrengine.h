// COcrEngine: one Tesseract recogniser. Each thread that recognises keeps its
// own (Tesseract's state is not shared); Init loads the language data.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ocr/ocrpicture.h"

namespace tesseract {
class TessBaseAPI;
}

struct OcrWord {
    std::string text;       // UTF-8
    float confidence = 0;   // 0 .. 100, Tesseract's
};

struct OcrLine {
    std::string text;       // the words apart by single spaces
    std::vector<OcrWord> words;
};

class COcrEngine {
public:
    COcrEngine();
    ~COcrEngine();
    COcrEngine(const COcrEngine&) = delete;
    COcrEngine& operator=(const COcrEngine&) = delete;

    // `languages` as Tesseract names them ("eng", "eng+fra"), from
    // TessdataFolder(). False with `error` set when they cannot be loaded.
    bool Init(const std::string& languages, std::string& error);
    // The text of one line's picture (LinePicture).
    OcrLine Recognise(const OcrPicture& picture);

private:
    std::unique_ptr<tesseract::TessBaseAPI> api;
};
