// What every tessera-cli command shares: its options, the opening and scan
// of the set, and the small formatting helpers.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/subpiccatalog.h"

// The command line as parsed: the files, and one field per option.
struct CliOptions {
    std::vector<std::string> files;
    std::vector<std::string> given;  // the names of the options given
    bool Given(const std::string& name) const { return std::find(given.begin(), given.end(), name) != given.end(); }
    bool json = false;
    bool commands = false;
    bool noClut = false;
    bool write = false;
    std::string outDir;
    int stream = -1;  // 0..31, -1 all
    int vobId = 0;    // 0: any
    int cellId = 0;   // 0: any
    int lines = 0;
};

// Sinks for the command line: status texts (progress) on stderr only when it
// is a terminal, errors always on stderr. stdout is for results.
void UseCliSinks();

// Orders the files as a drop would, opens them (for writing in place only
// when forWriting) and scans them. Refuses, before anything is opened, a
// list that names two files for one VOB number and a file that is no VOB
// file. On failure prints one error line and returns -1.
int OpenAndScan(CSubpicCatalog& catalog, const std::vector<std::string>& files, bool forWriting);

// True once a scan of OpenAndScan could not read some file to its end.
bool ScanFailed();

// Selects the SPUs the options name (stream and V/CID filters).
void SelectFromOptions(CSubpicCatalog& catalog, const CliOptions& options);

// The name without folder of the file that holds an SPU's first pack.
std::string SpuFileName(const CSubpicCatalog& catalog, const CSubpic* spu);
// "infinite" for one control sequence, else the delay of the second in seconds.
std::string SpuDuration(const CSubpic* spu);
const char* VideoFormatName(int format);

int RunInfo(const CliOptions& options);
int RunList(const CliOptions& options);
int RunExport(const CliOptions& options);
int RunMove(const CliOptions& options);
