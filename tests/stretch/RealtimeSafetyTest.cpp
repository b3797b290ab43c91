/*
 * Checks with the shared realtime probe that the time-stretch processor's audio-thread operations
 * neither allocate, free, lock nor block once it is configured, after first showing that the probe
 * sees plain malloc and free. Each operation runs inside countDuring, which returns the counts
 * made during that call alone, and expectRealtimeSafe turns each count into an expectation
 * labelled with the operation.
 */
#include "StretchSignals.h"
#include "plugin/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

using namespace korvex::stretch;
using namespace korvex::stretch::test;
using korvex::test::RealtimeCounts;

namespace {

// The probe counts the C allocator too, where the FFT library allocates, below operator new.
void expectRealtimeSafe(const std::string& what, const std::function<void()>& call)
{
    const RealtimeCounts counts = korvex::test::countDuring(call);
    EXPECT_EQ(counts.allocations, 0u) << what;
    EXPECT_EQ(counts.deallocations, 0u) << what;
    EXPECT_EQ(counts.locks, 0u) << what;
    EXPECT_EQ(counts.blockingCalls, 0u) << what;
}

}  // namespace

TEST(StretchRealtimeProbe, SeesCAllocations)
{
    const RealtimeCounts counts = korvex::test::countDuring([] {
        void* p = std::malloc(64);
        // The empty asm takes the pointer as an input and clobbers memory, so the compiler cannot
        // drop the malloc and free pair as unused.
        asm volatile("" : : "g"(p) : "memory");
        std::free(p);
    });
    EXPECT_EQ(counts.allocations, 1u);
    EXPECT_EQ(counts.deallocations, 1u);
}

// Every audio-thread operation, at stretches, transpositions and block sizes including 0, once the
// processor is configured.
TEST(StretchRealtimeSafety, ProcessSeekFlushResetAndSteppedCallsNeitherAllocateNorFreeNorLock)
{
    TimeStretchProcessor processor;
    // configure runs outside any counted call; only the calls made after it are held to zero
    // counts.
    processor.configure(2, TimeStretchProcessor::blockFramesFor(48000.0), TimeStretchProcessor::intervalFramesFor(48000.0));
    const auto music = clickTrack(60000, 100, 4000);
    const auto tone = sine(48000.0, 440.0, 60000);
    Channels output(2, std::vector<float>(8192, 0.0f));
    // The left channel carries clicks and the right a sine, so the two channels differ.
    const float* in[2] = { music[0].data(), tone[1].data() };
    float* out[2] = { output[0].data(), output[1].data() };

    struct Call {
        int input;
        int output;
    };
    for (const double semitones : { 0.0, 7.0, -12.0 }) {
        expectRealtimeSafe("transpose", [&] { processor.setTransposeSemitones(semitones); });
        // Inputs smaller than, equal to, larger than and far larger than the output, and zero on
        // either side or both; each is repeated so later calls see the state earlier ones left.
        for (const Call call : { Call{ 512, 512 }, Call{ 427, 512 }, Call{ 256, 512 }, Call{ 1024, 512 }, Call{ 0, 64 },
                 Call{ 64, 0 }, Call{ 0, 0 }, Call{ 5000, 4096 }, Call{ 3, 8192 } })
            for (int repeat = 0; repeat < 4; ++repeat)
                expectRealtimeSafe("process " + std::to_string(call.input) + " -> " + std::to_string(call.output),
                    [&] { processor.process(in, call.input, out, call.output); });
        expectRealtimeSafe("flush", [&] { processor.flush(out, processor.outputLatency()); });
        expectRealtimeSafe("reset", [&] { processor.reset(); });
        expectRealtimeSafe("seek", [&] { processor.seek(in, 7200, 0.8); });
        expectRealtimeSafe("warm-up", [&] { processor.process(in, 2400, out, processor.outputLatency()); });
        expectRealtimeSafe("seek with more than it keeps", [&] { processor.seek(in, 60000, 2.0); });
        expectRealtimeSafe("seek with nothing", [&] { processor.seek(in, 0, 1.0); });
        // The whole stepped sequence is counted as one call, so every step inside it must stay at
        // zero as well.
        expectRealtimeSafe("stepped warm-up", [&] {
            processor.seek(in, 7200, 1.25);
            processor.beginProcess(in, 2304, out, processor.outputLatency());
            // continueProcess returns false until the begun call is finished, so the loop body is
            // empty and each pass hands it a fresh budget of one.
            for (int budget = 1; ! processor.continueProcess(budget); budget = 1) {
            }
            // Runs the frame that falls due next ahead of the following process call.
            processor.runDueFrame();
        });
        // Reads the settled frames without running the processor on.
        expectRealtimeSafe("peek", [&] { processor.peekOutput(out, processor.settledOutputFrames()); });
    }
}
