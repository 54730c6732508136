/*
 * Packs SPUs into 2048-byte program stream packs and collects the index that finds them again.
 * Open must come first, then Add per SPU, then Finish once. Add sets the system clock, has
 * AppendSubPacks build the packs in a reused buffer, writes them and records the time and file
 * position under the stream. Finish turns those records into the .idx text and gives both files
 * their names only after both are written. A failed write clears `open`, so later calls fail too.
 */
#include "export/vobsubwriter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "catalog/titletime.h"

namespace {

constexpr int PACK_HEADER = 14;  // MPEG-2 pack header, no stuffing
constexpr int PES_HEADER = 9;    // start code, stream ID, length, two flag bytes, header data length
constexpr int PTS_BYTES = 5;

// SCR base in bytes 4-9 of an MPEG-2 pack header (extension 0), with the
// marker bits set.
void PutScr(uint8_t* p, int64_t scr)
{
    // The clock is 33 bits wide and wraps. Its bits go out as 3, 15 and 15 with a marker bit after
    // each group: 146 ends in the bytes 04 94 01.
    const uint64_t v = static_cast<uint64_t>(scr) & 0x1FFFFFFFFull;
    p[0] = static_cast<uint8_t>(0x44 | ((v >> 27) & 0x38) | ((v >> 28) & 0x03));
    p[1] = static_cast<uint8_t>(v >> 20);
    p[2] = static_cast<uint8_t>(((v >> 12) & 0xF8) | 0x04 | ((v >> 13) & 0x03));
    p[3] = static_cast<uint8_t>(v >> 5);
    p[4] = static_cast<uint8_t>(((v << 3) & 0xF8) | 0x04);
    p[5] = 0x01;
}

// A PTS of a PES header ('0010' prefix: a PTS alone).
void PutPts(uint8_t* p, int64_t pts)
{
    // Same 3, 15 and 15 split as the SCR, but each marker is the lowest bit of its byte: 90000
    // (one second) gives 21 00 05 BF 21.
    const uint64_t v = static_cast<uint64_t>(pts) & 0x1FFFFFFFFull;
    p[0] = static_cast<uint8_t>(0x21 | ((v >> 29) & 0x0E));
    p[1] = static_cast<uint8_t>(v >> 22);
    p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(v >> 7);
    p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
}

}  // namespace

void AppendSubPacks(std::vector<uint8_t>& out, int stream, const uint8_t* bytes, size_t size, int64_t pts,
                    int64_t& scr)
{
    size_t done = 0;
    // `first` forces one pack even for an SPU of size 0, so that every index entry has a pack to
    // point at.
    for (bool first = true; first || done < size; first = false) {
        const size_t at = out.size();
        // The zero fill supplies the 00 bytes of the start codes below, which write only the 01
        // and the ID. `p` is taken after the resize, since that may move the buffer.
        out.resize(at + PACK_SIZE, 0);
        uint8_t* p = out.data() + at;
        p[2] = 1;
        p[3] = 0xBA;
        PutScr(p + 4, scr);
        scr += PACK_TICKS;
        // Mux rate 25,200 x 50 bytes/s (10.08 Mbit/s), as DVD packs give it.
        p[10] = 0x01;
        p[11] = 0x89;
        p[12] = 0xC3;
        p[13] = 0xF8;  // no pack stuffing

        const int headerData = first ? PTS_BYTES : 0;
        // The last 1 is the sub-stream ID. That leaves 2019 bytes in the first pack and 2024 in
        // later ones: an SPU of 3000 bytes goes out as 2019 and 981, with a gap of 1043.
        const size_t room = PACK_SIZE - PACK_HEADER - PES_HEADER - headerData - 1;
        const size_t chunk = std::min(room, size - done);
        size_t gap = room - chunk;
        // A padding packet needs 6 bytes; a smaller gap goes into the PES
        // header as stuffing.
        const size_t stuffing = gap < 6 ? gap : 0;
        gap -= stuffing;
        uint8_t* pes = p + PACK_HEADER;
        pes[2] = 1;
        pes[3] = 0xBD;
        // Counts what follows the length field: two flag bytes and the header length (3), PTS,
        // stuffing, sub-stream ID and data. A full first pack has 3 + 5 + 1 + 2019 = 2028, and 14
        // + 6 + 2028 fills the 2048.
        const size_t packetLength = 3 + headerData + stuffing + 1 + chunk;
        pes[4] = static_cast<uint8_t>(packetLength >> 8);
        pes[5] = static_cast<uint8_t>(packetLength);
        pes[6] = 0x81;  // MPEG-2, original
        pes[7] = first ? 0x80 : 0x00;
        pes[8] = static_cast<uint8_t>(headerData + stuffing);
        uint8_t* q = pes + PES_HEADER;
        if (first) {
            PutPts(q, pts);
            q += PTS_BYTES;
        }
        std::memset(q, 0xFF, stuffing);
        q += stuffing;
        *q++ = static_cast<uint8_t>(0x20 + stream);
        if (chunk) std::memcpy(q, bytes + done, chunk);
        q += chunk;
        done += chunk;
        // The gap is now 0 or at least 6, so the subtractions below cannot wrap. A gap of 1043
        // gives a padding packet of length 1037.
        if (gap) {
            q[2] = 1;
            q[3] = 0xBE;
            q[4] = static_cast<uint8_t>((gap - 6) >> 8);
            q[5] = static_cast<uint8_t>(gap - 6);
            std::memset(q + 6, 0xFF, gap - 6);
        }
    }
}

std::string IdxTimestamp(int64_t time)
{
    // Adding half a millisecond before the division rounds to the nearest: at 90 ticks, 134 gives
    // 1 ms and 135 gives 2.
    const int64_t ms = (std::max<int64_t>(time, 0) + TICKS_PER_MS / 2) / TICKS_PER_MS;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld:%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

// `reason` is an errno value, or 0 for a failure without one. Returning false lets callers report
// and leave in one statement.
bool CVobSubWriter::Fail(const std::string& what, int reason)
{
    error = what + (reason ? std::string(": ") + std::strerror(reason) : "");
    return false;
}

bool CVobSubWriter::Open(const std::string& basePath, bool replaceIn)
{
    subPath = basePath + ".sub";
    idxPath = basePath + ".idx";
    replace = replaceIn;
    open = sub.Open(subPath, replace);
    if (!open) return Fail("cannot write " + subPath, sub.Error());
    return true;
}

bool CVobSubWriter::Add(int stream, const uint8_t* bytes, size_t size, int64_t start)
{
    if (!open) return Fail("cannot write " + subPath, 0);
    // The stream indexes `entries` and is added to the sub-stream ID, so it is checked before
    // either use.
    if (stream < 0 || stream >= MAX_STREAMS || size > 0xFFFF) return Fail("no SPU of stream " + std::to_string(stream), 0);
    start = std::max<int64_t>(start, 0);
    // The clock runs ahead of each SPU's time by its packs, never backwards.
    const int64_t packCount = static_cast<int64_t>(size / (PACK_SIZE - PACK_HEADER - PES_HEADER - 1)) + 1;
    // For 3000 bytes at 90000 this counts 2 packs and starts the clock at 89708, so it reaches
    // 90000 after the second. If earlier packs have already taken the clock further, it goes on
    // from there.
    scr = std::max(scr, start - packCount * PACK_TICKS);
    packs.clear();
    AppendSubPacks(packs, stream, bytes, size, start, scr);
    if (!sub.Write(packs.data(), packs.size())) {
        open = false;
        sub.Discard();
        return Fail("cannot write " + subPath, sub.Error());
    }
    // The position is taken before `filePos` moves on, so it is that of the SPU's first pack.
    entries[stream].push_back({start, filePos});
    filePos += static_cast<int64_t>(packs.size());
    return true;
}

bool CVobSubWriter::Finish(const Header& header)
{
    if (!open) return Fail("cannot write " + subPath, 0);
    // Cleared before anything can fail: an Add or a second Finish after this one is refused.
    open = false;
    if (!sub.Close()) {
        sub.Discard();
        return Fail("cannot write " + subPath, sub.Error());
    }

    std::string idx = "# VobSub index file, v7 (do not modify this line!)\n#\n";
    char line[256];
    std::snprintf(line, sizeof line, "size: %dx%d\n", header.width, header.height);
    idx += line;
    idx += "org: 0, 0\nscale: 100%, 100%\nalpha: 100%\nsmooth: OFF\nfadein/out: 50, 50\nalign: OFF at LEFT TOP\n"
           "time offset: 0\nforced subs: OFF\n";
    idx += "palette:";
    for (int i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, "%s %02x%02x%02x", i ? "," : "", header.palette[i][0], header.palette[i][1],
                      header.palette[i][2]);
        idx += line;
    }
    idx += "\ncustom colors: OFF, tridx: 0000, colors: 000000, 000000, 000000, 000000\n";
    // -1 means no stream got an SPU; the index then names 0 and lists no tracks.
    int inUse = -1;
    for (int s = 0; s < MAX_STREAMS && inUse < 0; ++s)
        if (!entries[s].empty()) inUse = s;
    std::snprintf(line, sizeof line, "\n# Language index in use\nlangidx: %d\n", inUse < 0 ? 0 : inUse);
    idx += line;
    for (int s = 0; s < MAX_STREAMS; ++s) {
        if (entries[s].empty()) continue;
        const std::string& language = header.languages[s].empty() ? std::string("und") : header.languages[s];
        std::snprintf(line, sizeof line, "\nid: %s, index: %d\n", language.c_str(), s);
        idx += line;
        for (const Entry& e : entries[s]) {
            // The file position is in hexadecimal: an SPU after two packs is at 000001000.
            std::snprintf(line, sizeof line, "timestamp: %s, filepos: %09llx\n", IdxTimestamp(e.start).c_str(),
                          static_cast<unsigned long long>(e.filePos));
            idx += line;
        }
    }
    COutputFile idxFile;
    // The whole .idx is written and closed before either file takes its name, so a failure here
    // can still discard the .sub.
    if (!idxFile.Open(idxPath, replace) || !idxFile.Write(idx) || !idxFile.Close()) {
        sub.Discard();
        return Fail("cannot write " + idxPath, idxFile.Error());
    }
    // The .sub first: an .idx never names a .sub that is not there. Should
    // the .idx not take its name, the .sub goes again.
    if (!sub.Commit()) return Fail("cannot write " + subPath, sub.Error());
    if (!idxFile.Commit()) {
        ::unlink(subPath.c_str());
        return Fail("cannot write " + idxPath, idxFile.Error());
    }
    return true;
}
