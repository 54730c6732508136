// The window's "Recognise text...": the selected captions (the table's rows,
// else the boxes' selection) read by the recognisers on every core as a job
// that Abort! stops, their texts kept per set in the text cache, which the
// caption table's Text column shows. A caption whose picture is in the cache
// is not read again.
#include <QString>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/plural.h"
#include "common/sinks.h"
#include "ocr/ocrlanguage.h"
#include "ocr/ocrrun.h"
#include "spu/subpic.h"
#include "ui/captiontable.h"
#include "ui/captiontablemodel.h"
#include "ui/jobresults.h"
#include "ui/tesseradlg.h"

namespace {

void SetJobStatus(const std::string& text)
{
    std::lock_guard<std::mutex> guard(g_statusTextLock);
    std::snprintf(g_statusText, STATUS_TEXT_SIZE, "%s", text.c_str());
}

}  // namespace

std::string CTesseraDlg::OcrLanguageOf(int stream) const
{
    std::string two = StreamAttributesOf(stream).language;
    for (char& c : two) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string language = TesseractLanguage(two);
    // A stream without a language Tesseract knows is read as English.
    return language.empty() ? "eng" : language;
}

void CTesseraDlg::LoadTextCache()
{
    const std::string root = OcrCacheRoot();
    ocrCacheFile = root.empty() || fileCount == 0 ? std::string() : COcrTextCache::FileFor(root, filePaths[0]);
    // A missing or damaged file: no texts yet.
    if (ocrCacheFile.empty() || !ocrTexts.Load(ocrCacheFile)) ocrTexts.Clear();
    if (captionTable) {
        captionTable->Model()->SetTexts(&ocrTexts);
        captionTable->Model()->Refresh();
    }
}

void CTesseraDlg::KeepTexts(const std::vector<std::pair<uint64_t, std::string>>& found)
{
    if (found.empty()) return;
    // The file is written here, replaced whole; the window's copy is
    // swapped in on its thread before the job ends.
    auto texts = std::make_shared<COcrTextCache>(ocrTexts);
    for (const auto& [key, text] : found) texts->Put(key, text);
    std::string error;
    if (!ocrCacheFile.empty() && !texts->Save(ocrCacheFile, error))
        SendError("The recognised text is not kept for the next session: %s", error.c_str());
    RunOnUi([this, texts] {
        ocrTexts = std::move(*texts);
        if (captionTable) captionTable->Model()->Refresh();
    });
}

bool CTesseraDlg::CanRecognise() const { return Idle() && HasSelection(); }

void CTesseraDlg::OnRecogniseText()
{
    if (!Idle()) return;
    std::vector<CSubpic*> spus;
    if (captionTable && captionTable->isVisible()) spus = captionTable->SelectedSpus();
    if (spus.empty()) spus = SelectedSpus();
    if (spus.empty()) return;
    // Each stream's language must have its data before anything runs.
    std::map<int, std::string> languages;
    for (const CSubpic* spu : spus) {
        if (languages.count(spu->stream)) continue;
        const std::string language = OcrLanguageOf(spu->stream);
        std::string missing;
        if (!TessdataHas(language, missing)) {
            SendError("No Tesseract data for %s in %s: install the Debian package %s", missing.c_str(),
                      TessdataFolder().c_str(), TessdataPackage(missing).c_str());
            return;
        }
        languages[spu->stream] = language;
    }
    jobSpus = std::move(spus);
    jobLanguages = std::move(languages);
    abortRequested.store(false);
    StartJob(&CTesseraDlg::RecogniseJob);
}

int CTesseraDlg::RecogniseJob(CTesseraDlg* dlg)
{
    dlg->BeginJob();
    dlg->jobState.store(JOB_RECOGNISING);
    dlg->ShowJobTitle("Recognising text", JOB_RECOGNISING);
    SetJobStatus("Recognising text");
    // The captions whose pictures the cache lacks, by language. The cache
    // changes only on the window's thread, after this job has ended.
    std::map<std::string, std::vector<OcrTask>> byLanguage;
    std::map<std::string, std::vector<uint64_t>> keysOf;
    int cached = 0;
    {
        std::lock_guard<std::recursive_mutex> bitmap(IndexBitmapLock());
        std::map<uint64_t, bool> seen;
        for (CSubpic* spu : dlg->jobSpus) {
            const uint64_t key = OcrTextKey(*spu);
            if (key == 0) continue;
            if (dlg->ocrTexts.Find(key) || seen.count(key)) {
                ++cached;
                continue;
            }
            seen[key] = true;
            const std::string& language = dlg->jobLanguages[spu->stream];
            OcrTask task;
            task.spu = spu;
            byLanguage[language].push_back(task);
            keysOf[language].push_back(key);
        }
    }
    size_t total = 0;
    for (const auto& [language, tasks] : byLanguage) total += tasks.size();
    const unsigned cores = std::thread::hardware_concurrency();
    std::vector<std::pair<uint64_t, std::string>> found;
    int failures = 0;
    size_t before = 0;
    for (const auto& [language, tasks] : byLanguage) {
        if (dlg->abortRequested.load()) break;
        const std::vector<uint64_t>& keysHere = keysOf[language];
        std::string error;
        const bool ran = RecogniseSpus(
            tasks, language, cores ? static_cast<int>(cores) : 1,
            [&](size_t k, const OcrOutcome& outcome) {
                if (!outcome.decoded) {
                    ++failures;
                    return;
                }
                found.emplace_back(keysHere[k], outcome.Text());
            },
            error,
            [&](size_t finished, size_t) {
                const size_t done = before + finished;
                dlg->jobPercent.store(total ? static_cast<int>(done * 100 / total) : 100);
                SetJobStatus("Recognised " + std::to_string(done) + " of " + Counted(static_cast<int>(total), "caption"));
            },
            &dlg->abortRequested);
        if (!ran) {
            SendError("The recogniser for %s cannot start: %s", language.c_str(), error.c_str());
            break;
        }
        before += tasks.size();
    }
    const bool stopped = dlg->abortRequested.load();
    // What was read is kept, stopped or not, and even when the window is
    // closing.
    dlg->KeepTexts(found);
    std::string status = (stopped ? "Recognition stopped: text of " : "Text of ") +
                         Counted(static_cast<int>(found.size()), "caption") + " recognised, " +
                         std::to_string(cached) + " from the cache";
    if (failures) status += ", " + Counted(failures, "SPU") + " cannot be decoded";
    dlg->RunOnUi([dlg, status] { dlg->SetStatusLine(QString::fromStdString(status)); });
    dlg->EndJob();
    return 0;
}
