#include "ProcessorFixture.h"
#include "RealtimeProbe.h"

#include <linux/futex.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

using namespace korvex;
using namespace korvex::test;

namespace {

// 32 oscillators (const -> phasor -> mul 2pi -> sin) summed, metered, on two roots.
std::string oscillatorBank()
{
    std::string batch = R"([[0, 1, "root"], [0, 2, "root"], [0, 3, "add"], [0, 4, "meter"], [0, 5, "const"], [3, 5, "value", 6.283185307],
        [3, 1, "channel", 0], [3, 2, "channel", 1], [2, 1, 4, 0], [2, 4, 3, 0], [2, 2, 3, 0])";
    for (int i = 0; i < 32; ++i) {
        const int base = 100 + i * 4;
        batch += ", [0, " + std::to_string(base) + ", \"const\"], [3, " + std::to_string(base) + ", \"value\", " + std::to_string(110 + i * 10) + "]";
        batch += ", [0, " + std::to_string(base + 1) + ", \"phasor\"], [2, " + std::to_string(base + 1) + ", " + std::to_string(base) + ", 0]";
        batch += ", [0, " + std::to_string(base + 2) + ", \"mul\"], [2, " + std::to_string(base + 2) + ", " + std::to_string(base + 1) + ", 0]";
        batch += ", [2, " + std::to_string(base + 2) + ", 5, 0]";
        batch += ", [0, " + std::to_string(base + 3) + ", \"sin\"], [2, " + std::to_string(base + 3) + ", " + std::to_string(base + 2) + ", 0]";
        batch += ", [2, 3, " + std::to_string(base + 3) + ", 0]";
    }
    return batch + ", [4, [1, 2]], [5]]";
}

}  // namespace

// Each kind of forbidden call counts once and appears in the report under its own name, whether the test
// makes it or a shared library does on its behalf (libstdc++'s condition variable).
TEST(RealtimeProbe, SeesEveryForbiddenCallOfItsOwnThread)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::write(pipeEnds[1], "xy", 2), 2);
    std::mutex mutex;
    std::condition_variable condition;
    sem_t semaphore;
    ::sem_init(&semaphore, 0, 2);
    int futexWord = 0;
    char byte = 0;

    struct Case {
        const char* call;
        std::function<void()> work;
        RealtimeCounts expected;
    };
    const Case cases[] = {
        {"operator new", [] {
             auto* p = new int(1);
             asm volatile("" : : "g"(p) : "memory");
             delete p;
         }, {1, 1, 0, 0}},
        {"malloc", [] {
             void* p = std::malloc(64);
             asm volatile("" : : "g"(p) : "memory");  // keeps the compiler from eliding the pair
             std::free(p);
         }, {1, 1, 0, 0}},
        {"posix_memalign", [] { void* p = nullptr; if (::posix_memalign(&p, 64, 256) == 0) std::free(p); }, {1, 1, 0, 0}},
        {"pthread_mutex_lock", [&] { const std::lock_guard lock(mutex); }, {0, 0, 1, 0}},
        {"pthread_cond_clockwait", [&] {
             std::unique_lock lock(mutex);
             condition.wait_for(lock, std::chrono::microseconds(1));
         }, {0, 0, 2, 0}},
        {"sem_wait", [&] { ::sem_wait(&semaphore); }, {0, 0, 1, 0}},
        {"usleep", [] { ::usleep(1); }, {0, 0, 0, 1}},
        {"read", [&] { asm volatile("" : : "g"(::read(pipeEnds[0], &byte, 1)) : "memory"); }, {0, 0, 0, 1}},
        {"syscall(SYS_futex)", [&] { ::syscall(SYS_futex, &futexWord, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        RealtimeCounts counts;
        std::string report;
        {
            RealtimeProbe probe;
            c.work();
            counts = probe.counts();
            report = probe.report();
        }
        EXPECT_EQ(counts.allocations, c.expected.allocations) << c.call;
        EXPECT_EQ(counts.deallocations, c.expected.deallocations) << c.call;
        EXPECT_EQ(counts.locks, c.expected.locks) << c.call;
        EXPECT_EQ(counts.blockingCalls, c.expected.blockingCalls) << c.call;
        // A line of its own (stack frames are indented).
        std::string lines = "\n";
        lines += report;
        std::string line = "\n";
        line.append(c.call).append("\n");
        EXPECT_NE(lines.find(line), std::string::npos) << report;
    }
    ::sem_destroy(&semaphore);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

using RealtimeSafety = ProcessorFixture;

// Every path of processBlock: adopting runtimes and render sequences, transport commands, a host play
// head, blocks longer and shorter than prepared, and fading roots.
TEST_F(RealtimeSafety, ProcessBlockNeitherAllocatesNorFreesNorLocks)
{
    prepare(48000.0, 256);
    FakePlayHead host;
    host.position = hostPosition(128.0, true, 4.0);
    processor->setPlayHead(&host);
    processor->setFollowHostTransport(true);

    juce::AudioBuffer<float> buffer(2, 1024);
    juce::MidiBuffer midi;
    auto renderProbed = [&](int numSamples) {
        buffer.setSize(2, numSamples, false, false, true);
        const RealtimeCounts counts = countDuring([&] { processor->processBlock(buffer, midi); });
        EXPECT_EQ(counts.allocations, 0u) << numSamples;
        EXPECT_EQ(counts.deallocations, 0u) << numSamples;
        EXPECT_EQ(counts.locks, 0u) << numSamples;
        EXPECT_EQ(counts.blockingCalls, 0u) << numSamples;
    };

    renderProbed(256);  // adopts the first runtime
    ASSERT_EQ(processor->applyInstructions(oscillatorBank()), 0);
    renderProbed(256);  // adopts the first render sequence
    EXPECT_GT(buffer.getMagnitude(0, 0, 256), 0.0f);

    processor->restartTransport();
    renderProbed(100);
    renderProbed(1024);  // longer than prepared: rendered in pieces
    renderProbed(0);

    ASSERT_EQ(processor->applyInstructions("[[4, [1]], [5]]"), 0);  // root 2 fades out
    for (int i = 0; i < 10; ++i)
        renderProbed(256);
    processor->gcElemRuntime();
    processor->pumpOutgoingEvents();

    processor->rebuildElemRuntime();  // the superseded runtime is released on the audio thread
    ASSERT_EQ(processor->applyInstructions(oscillatorBank()), 0);
    renderProbed(256);
    processor->releaseResources();
    renderProbed(256);
    processor->setPlayHead(nullptr);
}
