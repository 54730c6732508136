// An export of a list of SPUs as PNG files, a VobSub pair or BDN XML, as
// tessera-cli export and the window's Export... run it: the folder and the
// files to write checked first, then the writer; what was written, the
// notes and the failures go to an IExportReport.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"
#include "catalog/titletime.h"
#include "export/titleplan.h"

struct ExportRequest {
    std::string format = "png";  // png, vobsub or bdn
    std::string outDir;
    bool force = false;   // replace existing files
    bool noClut = false;  // the default palette, not the IFO's colour tables
    // Set from any thread: no further PNG is begun; what is written stays.
    const std::atomic<bool>* stop = nullptr;
    // The places of the SPUs to export (--title, --chapter, --angle); empty:
    // every title and angle that plays them.
    TakesPlace takesPlace;
};

// Where an export says what it did. Notes and errors are whole sentences
// without their "Note: " / "Error: " prefix. Called on the exporting thread.
class IExportReport {
public:
    virtual ~IExportReport() = default;
    virtual void Note(const std::string& text) = 0;
    virtual void Error(const std::string& text) = 0;
    // Files to write whose names are taken, found before anything is written.
    virtual void Refused(const std::vector<std::string>& existing) = 0;
    // A file that took its name: complete.
    virtual void Written(const std::string& path) = 0;
    virtual void Progress(size_t finished, size_t count) { (void)finished, (void)count; }
    // The PNGs are all written: no more progress.
    virtual void ProgressEnded() {}
    // A text export's caption for a user to check (no text, or words of low
    // confidence): which and why.
    virtual void Check(const std::string& text) { (void)text; }
};

// The plan's notes, held until the files to write are known to be free, so
// that a refused export says only why.
class CHeldNotes : public IExportReport {
public:
    void Note(const std::string& text) override { notes.push_back(text); }
    void Error(const std::string& text) override { notes.push_back(text); }
    void Refused(const std::vector<std::string>&) override {}
    void Written(const std::string&) override {}
    void SayTo(IExportReport& report) const
    {
        for (const std::string& note : notes) report.Note(note);
    }

private:
    std::vector<std::string> notes;
};

// The formats ExportSpus writes.
bool IsPictureFormat(const std::string& format);

// Exports `selected` (in order) into request.outDir, making the folder: one
// VobSub pair per title and angle (PlanTitleOutputs), one BDN per title,
// angle and stream, PNGs named after their title and start with times.tsv.
// 0 when all went well; 1 after a refusal or a failure (said to `report`).
int ExportSpus(CSubpicCatalog& catalog, const std::vector<CSubpic*>& selected, const ExportRequest& request,
               IExportReport& report);

// Makes the folder of an export and its parents; false (said) when it cannot.
bool MakeExportFolder(const std::string& folder, IExportReport& report);

// Of the paths, those already taken; reports them as refused, true then.
bool RefuseExistingOutputs(const std::vector<std::string>& paths, bool force, IExportReport& report);

// The name (without its folder) of the open file that holds an SPU's first
// pack, as an export's messages give it; "" when none does.
std::string SpuFile(const CSubpicCatalog& catalog, const CSubpic* spu);

// The set's name for its exports: VTS_01 of VTS_01_1.VOB, else the stem.
std::string SetName(const CSubpicCatalog& catalog);
