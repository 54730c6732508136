#include "ocr/ocrengine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <mutex>

#include "ocr/ocrlanguage.h"

COcrEngine::COcrEngine() = default;

COcrEngine::~COcrEngine()
{
    if (api) api->End();
}

bool COcrEngine::Init(const std::string& languages, std::string& error)
{
    api = std::make_unique<tesseract::TessBaseAPI>();
    {
        // Nothing of Tesseract's own on stderr: the caller reports. The
        // setting is one for the process, shared by every engine.
        static std::mutex globals;
        std::lock_guard<std::mutex> hold(globals);
        api->SetVariable("debug_file", "/dev/null");
    }
    const std::string folder = TessdataFolder();
    if (api->Init(folder.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        error = "Tesseract cannot load " + languages + " from " + folder;
        api.reset();
        return false;
    }
    api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    // Captions hold no vertical bars; the recogniser takes a capital I for one.
    api->SetVariable("tessedit_char_blacklist", "|");
    return true;
}

OcrLine COcrEngine::Recognise(const OcrPicture& picture)
{
    OcrLine line;
    if (!api || picture.width <= 0 || picture.height <= 0) return line;
    api->SetImage(picture.grey.data(), picture.width, picture.height, 1, picture.width);
    // The line is scaled to OCR_LINE_HEIGHT pixels: about 12 points at 300 dpi.
    api->SetSourceResolution(300);
    if (api->Recognize(nullptr) != 0) return line;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!word || !word[0]) continue;
            line.words.push_back({word.get(), it->Confidence(tesseract::RIL_WORD)});
        } while (it->Next(tesseract::RIL_WORD));
    }
    for (const OcrWord& w : line.words) line.text += (line.text.empty() ? "" : " ") + w.text;
    api->Clear();
    return line;
}
