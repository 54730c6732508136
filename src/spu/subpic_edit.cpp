// CSubpic: the vertical move, and write-back to / reload from the packs the
// SPU was assembled from.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bigendian.h"
#include "common/packio.h"
#include "common/sinks.h"
#include "spu/subpic.h"

namespace {

// x / 2 * 2, truncating toward zero: moves keep every line in its own field.
int Even(int x) { return x / 2 * 2; }

}  // namespace

int CSubpic::OtherPlacement(uint8_t code) const
{
    const int first = FindCommand(code, 0);
    if (first < 0) return -1;
    const int args = code == CMD_SET_DISPLAY_AREA ? 6 : 4;
    // Recorded commands lie within the SPU's bytes with all their arguments.
    for (int q = 1; q < dcsqCount; ++q)
        for (int c = 0; c < dcsq[q].commandCount; ++c)
            if (dcsq[q].commands[c].code == code &&
                std::memcmp(bytes + dcsq[q].commands[c].offset + 1, bytes + first + 1, args) != 0)
                return q;
    return -1;
}

int CSubpic::CheckEditable(bool report, const char* action) const
{
    if (!complete) return -1;
    if (!SequencesOverlap()) return 0;
    if (report)
        SendError("Subpic %d (stream 0x%x) at LBA %d has control sequences that share bytes: %s", number,
                  0x20 + stream, packLba[0], action);
    return -1;
}

int CSubpic::CheckMovable(bool report) const
{
    if (CheckEditable(report, "not moved") != 0) return -1;
    const int area = FindCommand(CMD_SET_DISPLAY_AREA, 0);
    const int offsets = FindCommand(CMD_SET_FIELD_OFFSETS, 0);
    if (area < 0 || offsets < 0) {
        if (report)
            SendError("Subpic %d (stream 0x%x) at LBA %d has no %s command in its first control sequence: not moved",
                      number, 0x20 + stream, packLba[0], area < 0 ? "Set Display Area" : "Set field indexes");
        return -1;
    }
    const int otherArea = OtherPlacement(CMD_SET_DISPLAY_AREA);
    const int otherOffsets = OtherPlacement(CMD_SET_FIELD_OFFSETS);
    if (otherArea >= 0 || otherOffsets >= 0) {
        if (report)
            SendError("Subpic %d (stream 0x%x) at LBA %d sets %s in control sequence %d: not moved", number,
                      0x20 + stream, packLba[0], otherArea >= 0 ? "another display area" : "other field offsets",
                      otherArea >= 0 ? otherArea : otherOffsets);
        return -1;
    }
    return 0;
}

int CSubpic::MoveRange(int& down, int& up, bool report)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    if (CheckMovable(report) != 0) return -1;
    if (!decoded && Decode() != 0) {
        if (report)
            SendError("Subpic %d (stream 0x%x) at LBA %d cannot be decoded: not moved", number, 0x20 + stream,
                      packLba[0]);
        return -1;
    }
    // The contrasts may have been edited since the first decode.
    UpdateUsedLines();
    const int s0 = origSy;
    const int h0 = origEy - s0 + 1;
    const int videoLines = g_videoLines.load(std::memory_order_relaxed);
    // With nothing visible, the area moves whole, its first row within the
    // picture.
    const bool seen = lastUsedLine >= 0;
    const int firstVisible = seen ? firstUsedLine : 0;
    const int lastVisible = seen ? lastUsedLine : 0;

    // Line L lands on row s0 - m + L. Up: the area itself rises to row 1 or
    // 2 (even(s0 - 1)); beyond that lines are dropped from the top, at most
    // h0 - 3 and none that is visible. Down: the last visible line lands on
    // the picture's last row at most. Both bounds in even moves, so that
    // every line stays in its own field.
    const int maxDrop = std::min(firstVisible, std::max(0, h0 - 3));
    up = Even(s0 - 1) + Even(maxDrop);
    const int lowest = s0 + lastVisible - (videoLines - 1);
    down = lowest > 0 ? Even(lowest + 1) : Even(lowest);
    return 0;
}

int CSubpic::Move(int requested)
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    int down = 0, up = 0;
    if (MoveRange(down, up) != 0) return -1;
    BeginEdit();
    const int s0 = origSy;
    const int e0 = origEy;
    const int h0 = e0 - s0 + 1;
    const int videoLines = g_videoLines.load(std::memory_order_relaxed);

    // Every move starts again from the SPU as first decoded.
    topFieldOffset = lineStart[0];
    bottomFieldOffset = lineStart[1];
    height = h0;
    sy = static_cast<uint16_t>(s0);
    ey = static_cast<uint16_t>(e0);

    // When no even move keeps every visible line in the picture, the SPU
    // stays where it is.
    const int m = down <= up ? std::clamp(Even(requested), down, up) : 0;
    moveOffset = m;

    if (m != 0) {
        const int shift = m > 0 ? std::min(Even(s0 - 1), m) : m;
        const int skip = m - shift;  // even; the lines it drops lie above the first visible one
        topFieldOffset = lineStart[skip];
        bottomFieldOffset = lineStart[skip + 1];
        sy = static_cast<uint16_t>(s0 - shift);
        // Rows below the last visible line that would fall off the picture
        // leave the area: nothing is written past the last row.
        ey = static_cast<uint16_t>(std::min(e0 - m, videoLines - 1));
    }
    SetFieldOffsets(topFieldOffset, bottomFieldOffset);
    SetDisplayArea(sx, sy, ex, ey);
    // No line below the picture's last row is decoded or drawn.
    height = std::max(0, std::min<int>(ey, videoLines - 1) - sy + 1);
    EndEdit();
    return 0;
}

int CSubpic::SetDisplayArea(uint16_t sxIn, uint16_t syIn, uint16_t exIn, uint16_t eyIn)
{
    const int first = FindCommand(CMD_SET_DISPLAY_AREA, 0);
    if (first < 0) return -1;
    // Four 12-bit values in 6 bytes: sx ex, then sy ey.
    const uint16_t v[4] = {static_cast<uint16_t>(sxIn & 0xFFF), static_cast<uint16_t>(exIn & 0xFFF),
                           static_cast<uint16_t>(syIn & 0xFFF), static_cast<uint16_t>(eyIn & 0xFFF)};
    for (int q = 0; q < dcsqCount; ++q) {
        for (int c = 0; c < dcsq[q].commandCount; ++c) {
            const int k = dcsq[q].commands[c].offset;
            if (dcsq[q].commands[c].code != CMD_SET_DISPLAY_AREA || k + 6 >= size) continue;
            for (int pair = 0; pair < 2; ++pair) {
                const uint16_t a = v[pair * 2], b = v[pair * 2 + 1];
                uint8_t* at = bytes + k + 1 + pair * 3;
                at[0] = static_cast<uint8_t>(a >> 4);
                at[1] = static_cast<uint8_t>(((a << 4) & 0xF0) | (b >> 8));
                at[2] = static_cast<uint8_t>(b & 0xFF);
            }
        }
    }
    return first;
}

int CSubpic::SetFieldOffsets(uint16_t top, uint16_t bottom)
{
    const int first = FindCommand(CMD_SET_FIELD_OFFSETS, 0);
    if (first < 0) return -1;
    for (int q = 0; q < dcsqCount; ++q) {
        for (int c = 0; c < dcsq[q].commandCount; ++c) {
            const int k = dcsq[q].commands[c].offset;
            if (dcsq[q].commands[c].code != CMD_SET_FIELD_OFFSETS || k + 4 >= size) continue;
            WriteBE16(bytes, k + 1, top);
            WriteBE16(bytes, k + 3, bottom);
        }
    }
    return first;
}

// Reads every pack of the SPU into `packs` and checks each still holds the
// bytes last read or written there (a file re-muxed since may hold another
// SPU of the same stream at that LBA); reports the first failure, naming
// what was not done (`action`).
bool CSubpic::ReadOwnPacks(std::vector<uint8_t>& packs, const char* action) const
{
    packs.assign(static_cast<size_t>(packCount) * PACK_SIZE, 0);
    for (int i = 0; i < packCount; ++i) {
        uint8_t* pack = packs.data() + static_cast<size_t>(i) * PACK_SIZE;
        if (!ReadPackAt(packFile[i], packLba[i], pack)) {
            SendError("Failed to seek/read %d-th subpic pack at LBA %d\n", i, packLba[i]);
            return false;
        }
        if (PackHash(pack) != packHash[i]) {
            SendError("The VOB file changed since the scan: subpic at LBA %d not %s", packLba[0], action);
            return false;
        }
    }
    return true;
}

int CSubpic::PreparePacks(std::vector<PackImage>& out) const
{
    out.clear();
    if (!complete) return -1;
    std::vector<uint8_t> packs;
    if (!ReadOwnPacks(packs, "written")) return -1;

    out.resize(static_cast<size_t>(packCount));
    // A move on another thread rewrites `bytes` under the bitmap lock.
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    int o = 0;
    for (int i = 0; i < packCount; ++i) {
        PackImage& image = out[static_cast<size_t>(i)];
        image.file = packFile[i];
        image.lba = packLba[i];
        std::memcpy(image.before, packs.data() + static_cast<size_t>(i) * PACK_SIZE, PACK_SIZE);
        std::memcpy(image.after, image.before, PACK_SIZE);
        // The hash matched: the payload stands where it was assembled from.
        const int n = std::min(SubpicPayloadSize(image.after), size - o);
        std::memcpy(image.after + SUBPIC_PAYLOAD_BASE + image.after[22], bytes + o, n);
        o += n;
    }
    return 0;
}

int CSubpic::WritePacks(const std::vector<PackImage>& images)
{
    // Only images of this SPU's own packs, all of them, in order.
    bool ours = static_cast<int>(images.size()) == packCount;
    for (int i = 0; ours && i < packCount; ++i)
        ours = images[static_cast<size_t>(i)].file == packFile[i] && images[static_cast<size_t>(i)].lba == packLba[i];
    if (!ours) {
        SendError("Subpic at LBA %d not written: the pack images are not its own", packLba[0]);
        return -1;
    }
    // The images may have been read long before (a save reads them all, then
    // syncs its journal): each pack must still hold its digest's bytes now,
    // read from the file itself, or none of the SPU is written.
    std::vector<uint8_t> now;
    if (!ReadOwnPacks(now, "written")) return -1;
    for (int i = 0; i < packCount; ++i) {
        const PackImage& image = images[static_cast<size_t>(i)];
        const bool written = WritePackAt(image.file, image.lba, image.after);
        std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
        if (!written) {
            // The pack keeps its recorded hash: if the failed write changed
            // it, the next write refuses rather than guess what it holds.
            // What the packs hold is not known now.
            packsDigestKnown = false;
            modified = 1;
            SendError("Failed to write %d-th subpic pack at LBA %d\n", i, packLba[i]);
            return -1;
        }
        packHash[i] = PackHash(image.after);
    }
    return 0;
}

int CSubpic::Write()
{
    // Every pack is read and checked before anything is written: an SPU is
    // rewritten whole or not at all when its file changed underneath.
    std::vector<PackImage> images;
    if (PreparePacks(images) != 0) return -1;
    if (WritePacks(images) != 0) return -1;
    MarkSaved();
    return 0;
}

void CSubpic::BeginEdit()
{
    // Unmodified, the bytes are what the packs hold.
    if (modified || !complete) return;
    packsDigest = Digest(bytes, size);
    packsDigestKnown = true;
}

void CSubpic::EndEdit() { modified = DiffersFromPacks() ? 1 : 0; }

bool CSubpic::DiffersFromPacks() const
{
    if (!complete) return false;
    if (!packsDigestKnown) return modified != 0;
    return Digest(bytes, size) != packsDigest;
}

void CSubpic::MarkSaved()
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    modified = 0;
    packsDigestKnown = false;
    if (!complete) return;
    // As after a reload: the next decode records the line table of the SPU
    // as saved, and the parse below takes its area as the moves' reference.
    decoded = false;
    if (g_indexBitmapSpu == this) g_indexBitmapSpu = nullptr;
    ParseControl(0, 0);
    moveOffset = 0;
}

void CSubpic::MarkPacksUnknown()
{
    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    packsDigestKnown = false;
    modified = 1;
}

int CSubpic::Reload()
{
    if (!complete) return -1;

    // All packs are read and checked first, so that a failure leaves the SPU
    // as it was rather than a mixture of reloaded and unsaved bytes.
    std::vector<uint8_t> packs;
    if (!ReadOwnPacks(packs, "reloaded")) return -1;
    int total = 0;
    for (int i = 0; i < packCount; ++i)
        total += std::min(SubpicPayloadSize(packs.data() + static_cast<size_t>(i) * PACK_SIZE), size - total);
    if (total != size) {
        SendError("Failed to re-load enough data");
        return -1;
    }

    std::lock_guard<std::recursive_mutex> lock(IndexBitmapLock());
    loaded = 0;
    for (int i = 0; i < packCount; ++i) {
        const uint8_t* pack = packs.data() + static_cast<size_t>(i) * PACK_SIZE;
        const int n = std::min(SubpicPayloadSize(pack), size - loaded);
        std::memcpy(bytes + loaded, pack + SUBPIC_PAYLOAD_BASE + pack[22], n);
        loaded += n;
    }
    decoded = false;
    // The bitmap holds the SPU as it was; it is decoded again before it is drawn.
    if (g_indexBitmapSpu == this) g_indexBitmapSpu = nullptr;
    ParseControl(0, 0);
    modified = 0;
    packsDigestKnown = false;
    moveOffset = 0;
    return 0;
}
