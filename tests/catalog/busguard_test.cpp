#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "catalog/busguard.h"
#include "fixtures/test_util.h"

namespace {

// A mapping of two pages of a file, then the file cut to one page: a read of
// the second page raises SIGBUS.
struct CutMapping {
    explicit CutMapping(const std::string& name)
    {
        path = test_util::ScratchDir(name) + "/cut.bin";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(2 * page)), 0);
        map = static_cast<const uint8_t*>(::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0));
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(page)), 0);
        ::close(fd);
    }
    ~CutMapping() { ::munmap(const_cast<uint8_t*>(map), 2 * page); }
    std::string path;
    size_t page = 0;
    const uint8_t* map = nullptr;
};

uint8_t Touch(const uint8_t* p) { return *static_cast<const volatile uint8_t*>(p); }


// Reads `at` under a guard over [begin, end): the fault address, or null
// when the read went through.
const uint8_t* FaultOfRead(const uint8_t* begin, const uint8_t* end, const uint8_t* at)
{
    CBusGuard guard;
    if (sigsetjmp(guard.jump, 0) == 0) {
        guard.Arm(begin, end);
        Touch(at);
        guard.Disarm();
        return nullptr;
    }
    return guard.faultAddress;
}

TEST(BusGuard, AFaultInTheArmedRangeJumpsBack)
{
    CutMapping m("busguard_jump");
    ASSERT_NE(m.map, MAP_FAILED);
    EXPECT_EQ(FaultOfRead(m.map, m.map + 2 * m.page, m.map + 5), nullptr);
    EXPECT_EQ(FaultOfRead(m.map, m.map + 2 * m.page, m.map + m.page + 10), m.map + m.page + 10);
    // No mask was saved, and none needs restoring: the next fault is caught too.
    EXPECT_EQ(FaultOfRead(m.map, m.map + 2 * m.page, m.map + m.page), m.map + m.page);
}

}  // namespace

// A fault outside the armed range, or on another thread, is not ours: the
// process dies of it as it would without the guard.
TEST(BusGuardDeathTest, OtherFaultsAreNotCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CutMapping m("busguard_other");
    ASSERT_NE(m.map, MAP_FAILED);
    EXPECT_DEATH(
        {
            CBusGuard guard;
            if (sigsetjmp(guard.jump, 0) == 0) {
                guard.Arm(m.map, m.map + m.page);  // the first page only
                Touch(m.map + m.page);
            }
            std::fprintf(stderr, "caught\n");
            std::_Exit(0);
        },
        "");
    EXPECT_DEATH(
        {
            CBusGuard guard;
            if (sigsetjmp(guard.jump, 0) == 0) {
                guard.Arm(m.map, m.map + 2 * m.page);
                std::thread other([&] { Touch(m.map + m.page); });
                other.join();
            }
            std::_Exit(0);
        },
        "");
}
