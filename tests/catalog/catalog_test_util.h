// Helpers of the catalog tests: sinks that keep every text, hand-made SPUs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bigendian.h"
#include "common/sinks.h"

namespace catalog_test {

inline std::vector<std::string>& StatusTexts()
{
    static std::vector<std::string> texts;
    return texts;
}
inline std::vector<std::string>& ErrorTexts()
{
    static std::vector<std::string> texts;
    return texts;
}
inline void KeepStatus(const char* text) { StatusTexts().push_back(text); }
inline void KeepError(const char* text) { ErrorTexts().push_back(text); }

// Points both sinks at the lists above for the life of the object.
struct CapturedSinks {
    CapturedSinks()
    {
        StatusTexts().clear();
        ErrorTexts().clear();
        g_statusSink = KeepStatus;
        g_errorSink = KeepError;
    }
    ~CapturedSinks()
    {
        g_statusSink = DefaultSink;
        g_errorSink = DefaultSink;
    }
};

// The smallest well-formed SPU of `size` bytes (>= 10): header, filler, and
// one control sequence at the end that points to itself:
//   size | dcsqt | 0x00 ... | delay 0 | next = dcsqt | Start | End
inline std::vector<uint8_t> MinimalSpu(uint16_t size, uint8_t fill = 0x00)
{
    std::vector<uint8_t> spu(size, fill);
    const uint16_t dcsqt = static_cast<uint16_t>(size - 6);
    WriteBE16(spu.data(), 0, size);
    WriteBE16(spu.data(), 2, dcsqt);
    WriteBE16(spu.data(), dcsqt, 0);
    WriteBE16(spu.data(), dcsqt + 2, dcsqt);
    spu[dcsqt + 4] = 0x01;
    spu[dcsqt + 5] = 0xFF;
    return spu;
}

}  // namespace catalog_test
