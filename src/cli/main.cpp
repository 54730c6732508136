// tessera-cli: inspect, export, move and edit the subpictures of a VOB set,
// and undo its saves.
//
// Every option is declared once in OPTIONS, and every command in COMMANDS
// with the options it takes: the parser refuses any other, and the help is
// written from the same two tables. A new command is one COMMANDS entry and
// its Run function; a new option one OPTIONS entry and its field in
// CliOptions.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/titletime.h"
#include "cli/cliset.h"
#include "ocr/ocrlanguage.h"
#include "ocr/ocrpicture.h"
#include "ocr/textexport.h"
#include "spu/captionfit.h"

namespace {

// Takes the whole text as one number in the given base, between -1000000 and 1000000, which fits
// an int before the cast. When it returns false, `out` is as it was.
bool ParseInt(const char* text, int base, int& out)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would make a good
    // number fail.
    errno = 0;
    const long v = std::strtol(text, &end, base);
    // An empty text would otherwise pass as 0, and `*end` catches what follows the digits, as in
    // "12x".
    if (!*text || *end || errno || v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

// Values 0 to 15 by pixel code, as list prints them: four bare ones in the
// order b, p, e1, e2 ("0,5,2,3"), or any of them labelled ("e2=2,p=3",
// "b=0 p=5 e1=2 e2=3"), apart by commas or blanks. The values not given
// stay -1: each SPU keeps its own.
bool ParseFour(const char* text, std::array<int, 4>& out)
{
    // The position of a label is the pixel code, and so the index in `out`: "e1=2" sets element 2.
    static const char* const LABELS[4] = {"b", "p", "e1", "e2"};
    // Values are gathered here and copied to `out` only at the end, so a refused text changes
    // nothing.
    std::array<int, 4> v = {-1, -1, -1, -1};
    int bare = 0;
    bool labelled = false;
    const char* p = text;
    for (;;) {
        int code = -1;
        for (int c = 0; c < 4 && code < 0; ++c) {
            const size_t n = std::strlen(LABELS[c]);
            // A label counts only with its "=" directly behind it. The match also moves `p` on to
            // the value, and the loop's `code < 0` test then stops before another label is
            // compared.
            if (std::strncmp(p, LABELS[c], n) == 0 && p[n] == '=') code = c, p += n + 1;
        }
        if (code < 0) {
            // A bare value after a labelled one is a mix of the two forms, and a fifth bare one
            // has no pixel code left.
            if (labelled || bare == 4) return false;
            // Bare values take the pixel codes in order, so "0,5,2,3" gives b=0, p=5, e1=2, e2=3.
            code = bare++;
        } else if (bare || v[static_cast<size_t>(code)] >= 0) {
            return false;  // mixed forms, or a label given twice
        } else {
            labelled = true;
        }
        // At least one digit must stand here, which refuses "p=" as well as a sign.
        if (*p < '0' || *p > '9') return false;
        int value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + (*p - '0');
            // Tested after each digit, so a long row of digits is refused before it can overflow.
            // "015" passes as 15; "16" fails at its second digit.
            if (value > 15) return false;
        }
        v[static_cast<size_t>(code)] = value;
        // The text may end only here, right after a value.
        if (*p == '\0') break;
        if (*p != ',' && *p != ' ') return false;
        // Blanks, a comma or both between two values.
        const char* next = p;
        while (*next == ' ') ++next;
        // At most one comma is skipped: in "1,,2" the second one is left for the digit test above,
        // which refuses it.
        if (*next == ',') ++next;
        while (*next == ' ') ++next;
        p = next;
        // A separator must lead to another value, so "0,5,2,3," is refused.
        if (*p == '\0') return false;
    }
    // Bare values have to be all four, since a shorter list would not say which ones it leaves
    // out; labelled ones may be any number from one up.
    if (bare && bare != 4) return false;
    out = v;
    return true;
}

// Only the exact lower-case words count. They become 1 and 0, and any other text leaves `out` as
// it was.
bool ParseOnOff(const char* text, int& out)
{
    if (std::strcmp(text, "on") == 0) out = 1;
    else if (std::strcmp(text, "off") == 0) out = 0;
    else return false;
    return true;
}

// "70-505": two rows, checked against the frame once it is known.
bool ParseRows(const char* text, int& first, int& last)
{
    // The extra %c catches anything after the second number: "70-505" converts two items, while
    // "70-505x" converts three and is refused.
    unsigned a = 0, b = 0;
    char tail = 0;
    // A minus sign, which %u accepts, wraps to a huge value and fails the upper limit, so both
    // casts below fit an int. Whether the first row lies above the last is not tested here.
    if (std::sscanf(text, "%u-%u%c", &a, &b, &tail) != 2 || a > 100000 || b > 100000) return false;
    first = static_cast<int>(a);
    last = static_cast<int>(b);
    return true;
}

// One option of the command line. A null `value` makes it a flag, and RunCommand then never reads
// `needs`; an option with a value must have both.
struct Option {
    // The full word with its dashes. The lists in COMMANDS refer to an option by this text, so a
    // renamed option must be renamed there too.
    const char* name;
    const char* value;  // what the value is, for the help; null for a flag
    const char* help;
    // For an option with a value: why a missing or refused value is wrong.
    const char* needs;
    // Stores the option (value null for a flag); false when the value is refused.
    bool (*store)(const char* value, CliOptions& o);
};

// The lambdas capture nothing, which lets them convert to plain function pointers. The order of
// the entries has no effect on a command's help, which follows the command's own list.
const Option OPTIONS[] = {
    {"--json", nullptr, "print the results as JSON", nullptr,
     [](const char*, CliOptions& o) { return o.json = true; }},
    {"--commands", nullptr, "also list the control commands of each SPU", nullptr,
     [](const char*, CliOptions& o) { return o.commands = true; }},
    {"--stream", "0x2N", "only the SPUs of this sub-stream, 0x20 to 0x3f (or 32 to 63)",
     "--stream needs a sub-stream ID from 0x20 to 0x3f",
     [](const char* v, CliOptions& o) { return o.selection.TakeStream(v); }},
    {"--vcid", "V/C", "only the SPUs of VOB ID V and Cell ID C (0 matches any)",
     "--vcid needs VOB ID/Cell ID, e.g. 1/2",
     [](const char* v, CliOptions& o) { return o.selection.TakeVcid(v); }},
    {"--spu", "N,M-K", "only these SPUs, numbered as list prints them; may be given more than once",
     "--spu needs SPU numbers as list prints them, e.g. 4 or 2,5-9 (a range runs upward)",
     [](const char* v, CliOptions& o) { return o.selection.TakeSpus(v); }},
    {"--title", "N,M-K", "only the SPUs that these titles play, numbered as info lists them",
     "--title needs title numbers as info lists them, e.g. 2 or 1,3-5 (a range runs upward)",
     [](const char* v, CliOptions& o) { return o.selection.TakeTitles(v); }},
    {"--chapter", "A[-B]", "only the SPUs in these chapters of the one --title given",
     "--chapter needs a chapter or a range of chapters, e.g. 5 or 2-4",
     [](const char* v, CliOptions& o) { return o.selection.TakeChapters(v); }},
    {"--angle", "K", "only the SPUs that angle K (1 to 9) of a title plays",
     "--angle needs an angle from 1 to 9",
     [](const char* v, CliOptions& o) { return o.selection.TakeAngle(v); }},
    {"--from", "TIME", "only the SPUs that start at TIME or later: H:MM:SS.mmm, MM:SS or seconds",
     "--from needs a time: H:MM:SS.mmm, MM:SS or seconds, e.g. 1:02:13 or 62.5",
     [](const char* v, CliOptions& o) { return o.selection.TakeFrom(v); }},
    {"--to", "TIME", "only the SPUs that start at TIME or earlier",
     "--to needs a time: H:MM:SS.mmm, MM:SS or seconds, e.g. 1:02:13 or 62.5",
     [](const char* v, CliOptions& o) { return o.selection.TakeTo(v); }},
    {"--out", "DIR", "the folder for the exported files, made when missing", "--out needs a folder",
     [](const char* v, CliOptions& o) {
         // An empty folder name, as "--out=" gives, is refused.
         o.outDir = v;
         return !o.outDir.empty();
     }},
    {"--format", "FORMAT", "png (the default), vobsub, bdn, or text: srt, vtt or ass",
     "--format needs png, vobsub, bdn, srt, vtt or ass",
     [](const char* v, CliOptions& o) {
         // The text is stored before it is checked; a refusal ends in a usage error, so no Run
         // function sees the bad value.
         o.format = v;
         return o.format == "png" || o.format == "vobsub" || o.format == "bdn" || IsTextFormat(o.format);
     }},
    {"--forced-only", nullptr, "only the SPUs with forced display", nullptr,
     [](const char*, CliOptions& o) { return o.forcedOnly = true; }},
    {"--ocr-lang", "LANG", "the text's language for Tesseract (eng, fra, deu, eng+fra); default: the stream's",
     "--ocr-lang needs Tesseract's name of a language, such as eng, fra or deu",
     [](const char* v, CliOptions& o) {
         o.ocrLanguage = v;
         return ValidTesseractLanguages(o.ocrLanguage);
     }},
    {"--ocr-ink", "p|e1|e2", "the pixel code that draws the text; default: found per SPU",
     "--ocr-ink needs p, e1 or e2",
     [](const char* v, CliOptions& o) {
         OcrInk ink;
         // The automatic choice cannot be asked for by name: leaving the option out is the way to
         // get it.
         if (!ParseOcrInk(v, ink) || ink == OcrInk::AUTO) return false;
         o.ocrInk = static_cast<int>(ink);
         return true;
     }},
    {"--force", nullptr, "replace the files of those names in the folder; without it they are refused", nullptr,
     [](const char*, CliOptions& o) { return o.force = true; }},
    {"--no-clut", nullptr, "use the default palette, opaque, not the colours of the IFO", nullptr,
     [](const char*, CliOptions& o) { return o.noClut = true; }},
    {"--lines", "N",
     "N lines up (negative: down), -600 to 600; moves are even: 3 moves 2, -3 moves -2",
     "--lines needs a number of lines from -600 to 600",
     [](const char* v, CliOptions& o) { return ParseInt(v, 10, o.lines) && o.lines >= -SPU_MOVE_LIMIT && o.lines <= SPU_MOVE_LIMIT; }},
    {"--right", "N", "N pixels right (negative: left), so that the area stays within columns 0 to 719",
     "--right needs a number of pixels",
     [](const char* v, CliOptions& o) { return ParseInt(v, 10, o.right); }},
    {"--forced", "on|off", "forced display: shown even with subtitles off", "--forced needs on or off",
     [](const char* v, CliOptions& o) { return ParseOnOff(v, o.forced); }},
    {"--colors", "B,P,E1,E2",
     "colour indices 0 to 15 of background, pattern, emphasis 1, emphasis 2\n"
     "(the order list prints), or some of them labelled: e2=2,p=3 (others stay)",
     "--colors needs four colour indices from 0 to 15 (b,p,e1,e2), or some labelled: e2=2,p=3",
     [](const char* v, CliOptions& o) { return ParseFour(v, o.colors); }},
    {"--contrasts", "B,P,E1,E2", "contrasts 0 (transparent) to 15 (opaque), in the same order or labelled",
     "--contrasts needs four contrasts from 0 to 15 (b,p,e1,e2), or some labelled: b=0,e2=15",
     [](const char* v, CliOptions& o) { return ParseFour(v, o.contrasts); }},
    {"--end", "TIME", "end at TIME on the title's clock (as list shows it): H:MM:SS.mmm, MM:SS or seconds",
     "--end needs a time: H:MM:SS.mmm, MM:SS or seconds, e.g. 1:02:13.5",
     [](const char* v, CliOptions& o) { return ParseTitleTime(v, o.end); }},
    {"--duration", "D", "show D seconds from the start", "--duration needs a length in seconds, e.g. 2.5",
     [](const char* v, CliOptions& o) { return ParseTitleTime(v, o.duration) && o.duration > 0; }},
    {"--min-duration", "D",
     "show at least D seconds, but never past the next caption of the stream, less the --gap",
     "--min-duration needs a length in seconds, e.g. 1.5",
     [](const char* v, CliOptions& o) { return ParseTitleTime(v, o.minDuration) && o.minDuration > 0; }},
    {"--max-duration", "D", "show at most D seconds", "--max-duration needs a length in seconds, e.g. 6",
     [](const char* v, CliOptions& o) { return ParseTitleTime(v, o.maxDuration) && o.maxDuration > 0; }},
    {"--gap", "D|Nf", "with --min-duration: end this long before the next caption (seconds, or N frames: 3f; "
     "default 2f)",
     "--gap needs a length in seconds, or frames such as 2f",
     [](const char* v, CliOptions& o) {
         // A trailing "f" after at least one character means frames, so "3f" fills gapFrames with
         // 3, and "0.1" goes to `gap` as a time. As --gap cannot be given twice, one command line
         // fills only one of the two.
         const size_t n = std::strlen(v);
         if (n > 1 && v[n - 1] == 'f') {
             // The "f" has to come off first, because ParseInt refuses anything after the digits.
             const std::string digits(v, n - 1);
             return ParseInt(digits.c_str(), 10, o.gapFrames) && o.gapFrames >= 0 && o.gapFrames <= 1000;
         }
         return ParseTitleTime(v, o.gap);
     }},
    {"--list", nullptr, "list the saves recorded for these files, newest first; undo nothing", nullptr,
     [](const char*, CliOptions& o) { return o.list = true; }},
    {"--detect", nullptr, "find the picture's rows in the film (the default)", nullptr,
     [](const char*, CliOptions&) { return true; }},
    {"--ratio", "R", "the film's aspect ratio, wider than the frame: 2.35, 2.39, 1.85, 21:9, 64:27, W:H",
     "--ratio needs an aspect ratio such as 2.35 or 21:9",
     [](const char* v, CliOptions& o) {
         // The ratio is kept as typed beside its parsed value.
         o.ratioText = v;
         return CCaptionFit::ParseRatio(v, o.ratio);
     }},
    {"--rows", "FIRST-LAST", "the picture's first and last row, e.g. 70-505",
     "--rows needs the first and last row of the picture, e.g. 70-505",
     [](const char* v, CliOptions& o) { return ParseRows(v, o.rowsFirst, o.rowsLast); }},
    {"--outside", nullptr, "move the captions into the bars instead, out of the picture", nullptr,
     [](const char*, CliOptions& o) { return o.outside = true; }},
    {"--align", nullptr, "move every top or bottom caption to the edge: the same baseline for all", nullptr,
     [](const char*, CliOptions& o) { return o.align = true; }},
    {"--margin", "N", "keep N lines free inside the target's edges (default 0; into the bars 5 % of the frame's height, the title-safe area)",
     "--margin needs a number of lines, 0 or more",
     [](const char* v, CliOptions& o) { return ParseInt(v, 10, o.margin) && o.margin >= 0; }},
    {"--pictures", "N", "pictures to look at for --detect, 1 to 1000 (default 24)",
     "--pictures needs a number from 1 to 1000",
     [](const char* v, CliOptions& o) { return ParseInt(v, 10, o.pictures) && o.pictures >= 1 && o.pictures <= 1000; }},
    {"--write", nullptr, "save the changed SPUs in place; without it the files are only read", nullptr,
     [](const char*, CliOptions& o) { return o.write = true; }},
    {"--vts", "N", "of a folder of several title sets, the titles of VTS N (N:menu its menu, 0 the disc's menu)",
     "--vts needs a title set: a number such as 1, 1:menu for its menu, 0 for the disc's menu",
     [](const char* v, CliOptions& o) {
         // Only an empty value is refused here; whether the text names a title set is not looked
         // at yet.
         o.vts = v;
         return !o.vts.empty();
     }},
};

// "--lines N": the option as the help shows it.
std::string OptionWord(const Option& o) { return std::string(o.name) + (o.value ? std::string(" ") + o.value : ""); }

// Options that may be given more than once, each adding to the others.
const char* const REPEATABLE[] = {"--spu", "--title"};

// Finds an option by its exact name, so no shortened form is accepted. The result points into the
// static table and stays good for the whole run; it is null for an unknown name.
const Option* FindOption(const std::string& name)
{
    for (const Option& option : OPTIONS)
        if (name == option.name) return &option;
    return nullptr;
}

// One command of the table. Each name in its three lists must be an entry of OPTIONS, because the
// help and the checks look the names up and use the result without a null test.
struct Command {
    const char* name;
    const char* summary;  // one line for the overview
    const char* help;     // what it does, for its own help
    std::vector<const char*> options;   // the options it takes, in help order
    std::vector<const char*> required;  // those it cannot run without
    std::vector<const char*> oneOf;     // it needs at least one of these
    // Runs once the options and files have been checked; what it returns becomes the exit status,
    // except that a 0 turns into 1 after a failed scan.
    int (*run)(const CliOptions& options);
};

// The options that choose the SPUs a command works on (CSpuSelection), in
// help order; a command takes them all, after its own options.
const std::vector<const char*> SELECTION = {"--stream", "--vcid", "--spu",  "--title",
                                           "--chapter", "--angle", "--from", "--to"};

// A command's options: its own first, then the selection group, then the
// ones that say how to report and whether to write.
std::vector<const char*> Options(std::vector<const char*> own, const std::vector<const char*>& tail)
{
    // `own` came in by value, so it can be extended and returned without touching a shared list.
    // --vts is added here for every command built this way; info and undo, which take no
    // selection, name it themselves.
    own.insert(own.end(), SELECTION.begin(), SELECTION.end());
    own.insert(own.end(), tail.begin(), tail.end());
    own.push_back("--vts");
    return own;
}

// Said in the help of every command that takes the selection group.
const char* const SELECTION_HELP =
    "The selection options narrow the SPUs together: an SPU is taken when it matches each one\n"
    "given. A --spu number past the set's last SPU is refused (exit status 2), and so is a --title\n"
    "or --chapter the set does not have. --from and --to take the start on the title's clock as\n"
    "list shows it (relative to the set without an IFO); with --title, --chapter or --angle, on\n"
    "the clock of a title that plays the SPU and matches them.";

// The entries are in the order the overview prints them. The table must stay below SELECTION in
// this file: Options copies that list while the table is being initialised, and globals of one
// file are initialised from top to bottom.
const Command COMMANDS[] = {
    {"info", "the files, video format, streams and V/CIDs",
     "Shows each file with its packs, the video format, the SPUs per stream and the V/CIDs; of a\n"
     "folder of several title sets without --vts, each title set in turn.",
     {"--json", "--vts"}, {}, {}, RunInfo},
    {"list", "one line per SPU",
     "Prints one line per selected SPU, in SPU number order: stream, file, LBA, V/CID, the NAV\n"
     "pack before it, size, display area, duration, colours and contrasts by pixel code, forced\n"
     "display and times. LBA and NAV count packs within their own file (a NAV pack in the file\n"
     "before is named with it: NAV VTS_01_1.VOB:812); --json gives the NAV's index in the set too.",
     Options({"--json", "--commands"}, {}), {}, {}, RunList},
    {"export", "the selected SPUs as PNG files, VobSub or BDN XML",
     "Writes the selected SPUs into the folder of --out, in the colours of the IFO's colour table\n"
     "for their V/CID when there is one, one title at a time: a caption that several titles play\n"
     "is in each, on its clock (--title, --chapter and --angle narrow them). --format png (the\n"
     "default): one PNG of its display area per SPU and title, T02_0-01-02.345_0x20_0123.png\n"
     "(title, start, stream, SPU; NUMBER_0xSTREAM_LBA.png without titles), listed in times.tsv.\n"
     "vobsub: a NAME.idx and NAME.sub per title (NAME after the set and title, such as\n"
     "VTS_01_T02, VTS_01_T03_A2 per angle; VTS_01 without titles), one track per stream, each\n"
     "SPU's bytes as they are. bdn: index.xml and one PNG per SPU cropped to its visible pixels,\n"
     "transparent where the contrast is 0 (also with --no-clut), one folder per title and stream\n"
     "(VTS_01_T02_0x20; without titles one per stream: 0x20, 0x21, ...). Files that exist\n"
     "already are refused, named, before anything is written; --force replaces them. Each file\n"
     "takes its name only once complete: a failed export leaves no file half written.\n"
     "srt, vtt, ass: the text of each SPU, recognised by Tesseract in the stream's language\n"
     "(--ocr-lang overrides it), one file per title and stream, NAME.0x2N.LANG.srt (NAME as for\n"
     "vobsub), each SPU read once however many titles play it; captions without text or with\n"
     "words of low confidence are kept and named on stderr (--json: each caption's title, text,\n"
     "confidence and doubtful words on stdout).",
     Options({"--out", "--format", "--forced-only"}, {"--ocr-lang", "--ocr-ink", "--force", "--no-clut", "--json"}),
     {"--out"}, {}, RunExport},
    {"move", "move the selected SPUs up or down, left or right",
     "Moves the selected SPUs N lines up (negative: down), never past the top or bottom row of\n"
     "the picture, and N pixels right (negative: left), never past the first or last column, and\n"
     "prints their area before and after. Only --write changes the files.",
     Options({"--lines", "--right"}, {"--json", "--write"}), {}, {"--lines", "--right"}, RunMove},
    {"set", "forced display, colours, contrasts or the end of the selected SPUs",
     "Sets forced display, the colour indices or the contrasts in the first control sequence of\n"
     "the selected SPUs, and prints what changed. Only --write changes the files. Colours and\n"
     "contrasts go by pixel code as list prints them: --colors \"b=0 p=5 e1=2 e2=3\" (quoted), or\n"
     "b=0,p=5,e1=2,e2=3, or 0,5,2,3; labelled, any of the four, and the others stay as they are.\n"
     "--end, --duration, --min-duration and --max-duration change when each SPU stops showing:\n"
     "the delay of its stop sequence (two bytes, steps of 1024/90000 s), nothing else. An SPU\n"
     "without a stop sequence, whose stop sequence also starts a display, or whose end would fall\n"
     "past the 16-bit delay or another sequence's is named and left as it is (exit status 1).",
     Options({"--forced", "--colors", "--contrasts", "--end", "--duration", "--min-duration", "--max-duration",
              "--gap"},
             {"--json", "--write"}),
     {}, {"--forced", "--colors", "--contrasts", "--end", "--duration", "--min-duration", "--max-duration"}, RunSet},
    {"undo", "undo the newest save of these files",
     "Puts back what the newest save recorded for these files changed, in every pack that still\n"
     "holds what that save wrote; packs changed since are left alone and named (exit status 1).\n"
     "Each undo takes the save before. The last 50 saves of a title set are kept.",
     {"--list", "--json", "--vts"}, {}, {}, RunUndo},
    {"fit", "move the selected captions into the film's picture, or into its bars",
     "Finds the rows of the frame that hold the film's picture (from the film, from its aspect\n"
     "ratio or as given) and moves each selected caption that reaches outside it, by the least\n"
     "amount: top captions down, bottom captions up; one across the middle row stays. --outside\n"
     "moves them into the bars instead. Prints the picture's rows and each caption that moves or\n"
     "stays out. Only --write changes the files.",
     Options({"--detect", "--ratio", "--rows", "--outside", "--align", "--margin", "--pictures"}, {"--json", "--write"}),
     {}, {}, RunFit},
};

// Matches the exact name and returns null when there is none, so that main can word its own error.
const Command* FindCommand(const std::string& name)
{
    for (const Command& command : COMMANDS)
        if (name == command.name) return &command;
    return nullptr;
}

// The command with its options, broken into lines of at most 100 columns
// (after `margin` columns already used); later lines start under the first
// option.
std::string Synopsis(const Command& c, size_t margin)
{
    // The width counts the `margin` columns that the caller prints itself: 2 in the overview, 7
    // after "Usage: ".
    constexpr size_t WIDTH = 100;
    const std::string head = std::string("tessera-cli ") + c.name;
    std::vector<std::string> words;
    for (const char* name : c.options) {
        // Not tested for null, so a name in a command's list that OPTIONS lacks would crash the
        // help.
        const Option* o = FindOption(name);
        bool required = false;
        // The lists hold C strings, so the text is compared, not the pointers.
        for (const char* r : c.required) required |= std::strcmp(r, name) == 0;
        const std::string word = OptionWord(*o);
        // Brackets mark an option that may be left out. Those of which at least one is needed are
        // bracketed too, as only the `required` list is looked at.
        words.push_back(required ? word : "[" + word + "]");
    }
    words.push_back("FILES...");
    std::string text = head;
    size_t column = margin + head.size();
    for (const std::string& word : words) {
        // The 1 is the blank before the word. A word is never split, so one too long for a whole
        // line would still run past the width.
        if (column + 1 + word.size() > WIDTH) {
            // The blank added below completes the indent: for "list" with a margin of 2 it is 18
            // blanks here and one more, which puts the word under the first option.
            text += "\n" + std::string(margin + head.size(), ' ');
            column = margin + head.size();
        }
        text += " " + word;
        column += 1 + word.size();
    }
    return text;
}

// The stream is the caller's choice, because the same text is an answer when asked for and an
// error message when no command was given.
void PrintOverview(FILE* to)
{
    std::fprintf(to, "Usage: tessera-cli COMMAND [OPTIONS] FILES...\n"
                     "Inspects, exports, moves and edits the subpictures in the VOB files of one DVD title\n"
                     "set, and undoes its saves.\n\n");
    // The 2 passed as margin matches the two blanks in this format; change them together.
    for (const Command& c : COMMANDS) std::fprintf(to, "  %s\n", Synopsis(c, 2).c_str());
    std::fprintf(to, "\nCommands:\n");
    for (const Command& c : COMMANDS) std::fprintf(to, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(to, "  %-8s %s\n", "help", "this text; help COMMAND: the options of a command");
    std::fprintf(to, "\nFILES are VOB files of one title set, in any order, or a folder that holds them (a disc's\n"
                     "VIDEO_TS folder or the folder above it; --vts N chooses one of its title sets); after \"--\"\n"
                     "every argument is a file.\n"
                     "\"tessera-cli COMMAND --help\" shows a command's options, \"tessera-cli --version\" the "
                     "version.\n"
                     "Exit status: 0 done, 1 a file or an SPU failed, 2 a command line it cannot run.\n");
}

// The group goes into a command as a whole through Options, so its first member stands for all of
// it.
bool TakesSelection(const Command& c)
{
    return std::find(c.options.begin(), c.options.end(), SELECTION.front()) != c.options.end();
}

void PrintCommandHelp(const Command& c)
{
    // The 7 is the length of "Usage: ", so that later lines of the synopsis line up with the
    // first.
    std::printf("Usage: %s\n%s\n\n", Synopsis(c, 7).c_str(), c.help);
    // One column for the helps, past the longest option.
    size_t width = std::strlen("--help");
    // Starts from the width of "--help", which is printed below but is not in any command's list.
    for (const char* name : c.options) width = std::max(width, OptionWord(*FindOption(name)).size());
    // The * in the printf format takes its width as an int, not a size_t.
    const int w = static_cast<int>(width);
    for (const char* name : c.options) {
        const Option* o = FindOption(name);
        // A help of more lines goes on in the same column.
        std::string help = o->help;
        // Later lines are indented by the column's width plus 4, the two blanks before the option
        // and the two after it. The search resumes behind the line break just handled, so each one
        // is indented once.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, width + 4, ' ');
        std::printf("  %-*s  %s\n", w, OptionWord(*o).c_str(), help.c_str());
    }
    std::printf("  %-*s  %s\n", w, "--help", "show this help");
    if (TakesSelection(c)) std::printf("\n%s\n", SELECTION_HELP);
}

// Adds the name of the command, when there is one, to the hint at the end of the message, and
// passes on the exit status 2 for the caller to return.
int UsageError(const Command* command, const std::string& problem)
{
    return CommandLineError(command ? command->name : nullptr, problem);
}

// Reads the command line after the command's name, checks it against the command's lists, then
// runs the command. The first problem found ends it with status 2, before any file is opened by
// the command itself.
int RunCommand(const Command& command, int argc, char** argv)
{
    // --help among the options wins over everything else on the line.
    for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        // This pass comes before any parsing, so "--lines abc --help" shows the help and not an
        // error about the value. It looks at values too: "--out -h" also shows the help. After
        // "--" the word is a file name.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintCommandHelp(command);
            return 0;
        }
    }
    CliOptions o;
    bool filesOnly = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // An empty argument and a single "-" count as files, as does everything after "--". Files
        // and options may be mixed in any order.
        if (filesOnly || a.size() < 2 || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            filesOnly = true;
            continue;
        }
        // rfind at position 0 only tests whether the argument starts with "--". The first "="
        // splits it, so "--out=a=b" has the value "a=b".
        const size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
        // Without a "=" the position is npos, and substr then takes the whole argument.
        const std::string name = a.substr(0, equals);
        const Option* option = FindOption(name);
        if (!option) return UsageError(&command, "unknown option " + name);
        bool taken = false;
        // An option that exists but belongs to another command gets its own message, which differs
        // from the one for an unknown word.
        for (const char* n : command.options) taken |= name == n;
        if (!taken) return UsageError(&command, std::string(command.name) + " does not take " + name);
        const bool repeatable = std::find_if(std::begin(REPEATABLE), std::end(REPEATABLE), [&](const char* r) {
                                    return name == r;
                                }) != std::end(REPEATABLE);
        // A second value would silently replace the first, so it is refused unless the option adds
        // up.
        if (o.Given(option->name) && !repeatable) return UsageError(&command, name + " is given twice");
        // Recorded from the table, whose text lasts for the whole run, unlike the local `name`.
        // The checks for required options below depend on this list.
        o.given.push_back(option->name);
        if (!option->value) {
            if (equals != std::string::npos) return UsageError(&command, name + " takes no value");
            // The result is ignored: a flag has no value that could be refused, and its `needs`
            // text is null.
            option->store(nullptr, o);
            continue;
        }
        // Stays null when the option is the last argument and has no "=". A "--out=" gives an
        // empty text instead, which the option's own store function judges.
        const char* value = nullptr;
        // The offset found in the copy `a` is also valid in argv[i]. Without a "=" the next
        // argument is taken whatever it looks like, so that "--lines -3" works.
        if (equals != std::string::npos) value = argv[i] + equals + 1;
        else if (i + 1 < argc) value = argv[++i];
        // A missing value and a refused one give the same message. The null test must come first,
        // since the store functions read the text.
        if (!value || !option->store(value, o)) return UsageError(&command, option->needs);
    }
    // Only the first missing option is named. A required option has to be one with a value,
    // because its value word is added to the message.
    for (const char* name : command.required) {
        if (o.Given(name)) continue;
        const Option* option = FindOption(name);
        return UsageError(&command, std::string(command.name) + " needs " + name + " " + option->value);
    }
    if (!command.oneOf.empty()) {
        bool any = false;
        std::string names;
        for (size_t i = 0; i < command.oneOf.size(); ++i) {
            any |= o.Given(command.oneOf[i]);
            // Joins the names as a sentence would: two give "--lines or --right", and more have
            // commas between them with "or" before the last.
            names += std::string(i == 0 ? "" : i + 1 == command.oneOf.size() ? " or " : ", ") + command.oneOf[i];
        }
        if (!any) return UsageError(&command, std::string(command.name) + " needs " + names);
    }
    // Tested after the options, so a command line that lacks both an option and its files
    // complains about the option first.
    if (o.files.empty()) return UsageError(&command, "no VOB files given");
    // A result other than 0 is already an exit status. The flag is true for info alone, the
    // command that goes through several title sets by itself.
    if (const int refused = ChooseTitleSet(o, command.run == RunInfo)) return refused;
    UseCliSinks();
    // Kept apart from the scan's verdict, so that a command's own failure status is passed on
    // unchanged.
    const int code = command.run(o);
    // A command that did its work on a set not read to its end fails all the
    // same: what it printed may lack SPUs (the scan said which file and where).
    return code == 0 && ScanFailed() ? 1 : code;
}

}  // namespace

// Prints the problem and where to find help on stderr, which keeps stdout free for results. For
// "set" the hint reads "see tessera-cli set --help"; a null command leaves the name out. It
// returns 2 so that callers can return the call itself.
int CommandLineError(const char* command, const std::string& problem)
{
    std::fprintf(stderr, "Error: %s\nsee tessera-cli %s--help\n", problem.c_str(),
                 command ? (std::string(command) + " ").c_str() : "");
    return 2;
}

int main(int argc, char** argv)
{
    // With no command the overview goes to stderr with status 2, whereas a request for help gets
    // it on stdout with status 0.
    if (argc < 2) {
        PrintOverview(stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        // Only the word "help" takes a command after it; "--help list" prints the overview and
        // ignores the rest.
        if (first == "help" && argc > 2) {
            const Command* command = FindCommand(argv[2]);
            if (!command) return UsageError(nullptr, std::string("unknown command ") + argv[2]);
            PrintCommandHelp(*command);
            return 0;
        }
        PrintOverview(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("tessera-cli %s\n", TESSERA_VERSION);
        return 0;
    }
    // Looked up after the help and version words, so a command with one of those names would never
    // be reached.
    const Command* command = FindCommand(first);
    if (command) return RunCommand(*command, argc, argv);
    // An option in front gets a hint about the order instead of "unknown command". An empty first
    // argument is no problem here: its first character reads as the terminator, and the line below
    // reports it.
    if (first[0] == '-') return UsageError(nullptr, "the command comes first, before " + first);
    return UsageError(nullptr, "unknown command " + first);
}
