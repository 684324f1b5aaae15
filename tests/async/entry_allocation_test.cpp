// Nothing that runs in the interrupt entry may allocate: the program it
// interrupts may be inside the allocator itself.  This binary replaces the
// global allocator and counts every call made from the entry, while the
// driver talks to a display whose far end (parser, trace) allocates freely
// on the line clock's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include "async/async.h"
#include "sim/line/display_end.h"
#include "sim/line/trace_end.h"
#include "sim/pc/pc.h"
#include "sim/pc/real_time_pc.h"

namespace {

std::atomic<long> g_allocationsInEntry{0};

void* allocate(std::size_t size, std::size_t align = 0) {
    if (sim::Pc* pc = sim::Pc::active(); pc && pc->inInterruptEntry()) g_allocationsInEntry.fetch_add(1);
    if (size == 0) size = 1;
    void* p = align ? std::aligned_alloc(align, (size + align - 1) / align * align) : std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace sim {
namespace {

TEST(InterruptEntry, AllocatesNothingWhileTheLineAndItsTraceRun) {
    std::filesystem::path trace = std::filesystem::temp_directory_path() / "entry_allocation_trace.txt";
    {
        RealTimePc pc;
        pc.fitUart(0, std::make_unique<TraceEnd>(std::make_unique<DisplayEnd>(), TraceLog::open("TRACE", trace),
                                                 "COM1"));
        pc.keepLatencySamples();  // the samples' own recording runs in the entry too
        pc.start();
        ASSERT_EQ(AsyncInit(0), 0);
        AsyncSet(65535, 3);
        AsyncHand(3);
        long replies = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            for (char c : std::string("\x1bGP10,20;\x1bGL200,60;\x1b?VHallo"))
                AsyncOut(c);  // drawing, text and a query: frames both ways
            while (AsyncInStat() > 0) replies += AsyncIn() == ';';
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        AsyncStop();
        EXPECT_GT(replies, 10) << "the display answered";
        EXPECT_GT(pc.takeLatencySamples().size(), 1000u) << "the entry ran";
    }
    EXPECT_EQ(g_allocationsInEntry.load(), 0);
    std::filesystem::remove(trace);
}

}  // namespace
}  // namespace sim
