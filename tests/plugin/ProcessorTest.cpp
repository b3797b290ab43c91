/*
 * Drives the plugin processor through the fixture's helpers. prepare() builds a runtime.
 * applyInstructions() loads a graph, given as a JSON instruction array, into the latest runtime.
 * renderBlock() runs the audio callback. pumpOutgoingEvents() and the page-state calls append
 * script calls to scripts, which the tests read back. Together the tests fix the order these calls
 * need: nothing renders before a runtime exists, and each rebuild empties the graph and shared
 * resources and queues the new runtime for the audio thread. The probe from addTransportProbe()
 * keeps the transport the last block saw and counts its resets, and FakePlayHead supplies host
 * positions that tests change between blocks.
 */
#include "ProcessorFixture.h"

#include <webui/PageCall.h>

#include <cmath>
#include <thread>

using namespace korvex;
using namespace korvex::test;

namespace {

// Compares every sample of every channel with exact zero, so any nonzero value, however small,
// counts as sound; a buffer with no channels or no samples is silent.
bool isSilent(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample(c, i) != 0.0f)
                return false;
    return true;
}

// A one-root graph whose output, per the assertions below, is the constant 0.25 on channel 0 from
// the first sample of a block, with channel 1 left at zero.
constexpr const char* constGraph = R"([[0, 1, "root"], [0, 2, "const"], [3, 2, "value", 0.25], [3, 1, "channel", 0],
    [3, 1, "fadeInMs", 0], [2, 1, 2, 0], [4, [1]], [5]])";

}  // namespace

using Processor = ProcessorFixture;

TEST_F(Processor, DescribesItselfAsAStereoOrMonoInstrumentWithEmptyState)
{
    EXPECT_EQ(processor->getName(), "Korvex");
    EXPECT_EQ(processor->getTotalNumInputChannels(), 0);
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getProgramName(0), "Default");
    EXPECT_NE(processor->getVST3ClientExtensions(), nullptr);

    juce::MemoryBlock state;
    processor->getStateInformation(state);
    // The processor saves no state, so the block it fills stays empty.
    EXPECT_EQ(state.getSize(), 0u);
    // Restoring four arbitrary bytes must return normally; nothing read back afterwards checks
    // what it did.
    processor->setStateInformation("junk", 4);

    auto layout = processor->getBusesLayout();
    // Only mono and stereo outputs pass; the 5.1 and quadraphonic cases show that wider layouts
    // are turned down, and a failure prints the layout description.
    for (const auto& [set, accepted] : {std::pair {juce::AudioChannelSet::mono(), true}, {juce::AudioChannelSet::stereo(), true},
                                        {juce::AudioChannelSet::create5point1(), false}, {juce::AudioChannelSet::quadraphonic(), false}}) {
        layout.outputBuses.getReference(0) = set;
        EXPECT_EQ(processor->checkBusesLayoutSupported(layout), accepted) << set.getDescription();
    }
}

TEST_F(Processor, BlocksBeforeAnyRuntimeAreSilentAndKeepATransportCommandPending)
{
    // Before prepare() there is no runtime: even an empty array returns -1, garbage collection
    // finds nothing and no resource exists.
    EXPECT_EQ(processor->applyInstructions("[]"), -1);
    EXPECT_TRUE(processor->gcElemRuntime().empty());
    EXPECT_FALSE(processor->hasSharedResource("a"));
    // The restart has no runtime to reach yet, and the block that follows renders silence.
    processor->restartTransport();
    EXPECT_TRUE(isSilent(renderBlock()));

    // Once prepare() builds the first runtime, the restart kept from above reaches it, so the
    // probe sees the transport playing at beat 0.
    prepare();
    const auto probe = addTransportProbe();
    renderBlock();
    EXPECT_TRUE(probe->seen.playing);
    EXPECT_EQ(probe->seen.positionBeats, 0.0);
}

TEST_F(Processor, RebuildsOnlyWhenTheSettingsChange)
{
    prepare(48000.0, 64);
    const auto first = processor->getLatestRuntime();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getSampleRate(), 48000.0);
    // The same rate and block size keep the same runtime object, compared by pointer; only a
    // changed setting builds a new one.
    prepare(48000.0, 64);
    EXPECT_EQ(processor->getLatestRuntime(), first);
    prepare(48000.0, 128);
    EXPECT_NE(processor->getLatestRuntime(), first);
    EXPECT_EQ(processor->getLatestRuntime()->getBlockSize(), 128);

    // Several triggers before the message thread gets to them make one rebuild.
    const std::size_t notices = scripts.size();
    // Two settings changes before the update runs make one pending update;
    // handleUpdateNowIfNeeded() runs it, so exactly one notice reaches scripts and the runtime
    // uses the last rate, 96 kHz.
    processor->prepareToPlay(44100.0, 256);
    processor->prepareToPlay(96000.0, 32);
    processor->handleUpdateNowIfNeeded();
    EXPECT_EQ(scripts.size(), notices + 1);
    EXPECT_EQ(processor->getLatestRuntime()->getSampleRate(), 96000.0);
}

TEST_F(Processor, RendersTheGraphIntoEveryOutputLayout)
{
    prepare();
    ASSERT_EQ(processor->applyInstructions(constGraph), 0);
    // renderBlock(64, 2) renders 64 samples over two output channels, and the graph writes channel
    // 0 only.
    const auto stereo = renderBlock(64, 2);
    EXPECT_EQ(stereo.getSample(0, 10), 0.25f);
    EXPECT_EQ(stereo.getSample(1, 10), 0.0f) << "nothing on channel 1";

    auto layout = processor->getBusesLayout();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    // Switching the bus to mono must succeed, and the same graph then fills the single channel
    // through to its last sample, index 63.
    ASSERT_TRUE(processor->setBusesLayout(layout));
    const auto mono = renderBlock(64, 1);
    EXPECT_EQ(mono.getSample(0, 63), 0.25f);
}

TEST_F(Processor, TransportFollowsCommandsAndTheHost)
{
    prepare(48000.0, 480);
    const auto probe = addTransportProbe();
    FakePlayHead host;
    processor->setPlayHead(&host);

    // No position from the host: 120 BPM, host values untouched.
    renderBlock(480);
    EXPECT_EQ(probe->seen.bpm, 120.0);
    EXPECT_FALSE(probe->seen.playing);
    EXPECT_EQ(processor->getHostBpm(), 120.0f);
    EXPECT_FALSE(processor->isHostPlaying());

    // Internal transport runs from 0 and advances 480 / 48000 s * 2 beats/s = 0.02 beats a block.
    processor->restartTransport();
    renderBlock(480);
    renderBlock(480);
    EXPECT_TRUE(probe->seen.playing);
    // The probe keeps the values of the last block: after the restart the first block starts at
    // beat 0 and the second at 0.02, compared with a tolerance because the step is a
    // floating-point product.
    EXPECT_NEAR(probe->seen.positionBeats, 0.02, 1e-12);

    // Restart then release before the next block: stopped at 0.
    processor->restartTransport();
    processor->releaseResources();
    renderBlock(480);
    EXPECT_FALSE(probe->seen.playing);
    EXPECT_EQ(probe->seen.positionBeats, 0.0);

    // A host tempo is used and reported narrowed to float; no tempo reads as 120.
    host.position = hostPosition(133.33333, false, 8.0);
    renderBlock(480);
    EXPECT_EQ(probe->seen.bpm, 133.33333);
    // The graph gets the full double 133.33333, while getHostBpm() returns the float
    // 133.3333282470703, compared here after widening back to double.
    EXPECT_EQ(static_cast<double>(processor->getHostBpm()), 133.3333282470703);
    host.position = hostPosition(std::nullopt, false, std::nullopt);
    renderBlock(480);
    EXPECT_EQ(probe->seen.bpm, 120.0);
    EXPECT_EQ(processor->getHostBpm(), 120.0f);

    // Host playing without follow: the graph keeps the internal transport.
    processor->restartTransport();
    host.position = hostPosition(100.0, true, 32.0);
    renderBlock(480);
    EXPECT_TRUE(processor->isHostPlaying());
    // The host plays at beat 32, but the graph still sees the internal transport that the restart
    // put at beat 0.
    EXPECT_EQ(probe->seen.positionBeats, 0.0);

    // Following: the host position drives the graph and the internal transport stops.
    processor->setFollowHostTransport(true);
    renderBlock(480);
    // With follow on, the host's beat 32 reaches the graph unchanged.
    EXPECT_EQ(probe->seen.positionBeats, 32.0);
    EXPECT_TRUE(probe->seen.playing);
    host.position = hostPosition(100.0, true, std::nullopt);
    renderBlock(480);
    // A playing host that gives no position is read as beat 0.
    EXPECT_EQ(probe->seen.positionBeats, 0.0);
    EXPECT_TRUE(probe->seen.playing);

    // Host stops: the graph sees a stopped internal transport that kept advancing.
    host.position = hostPosition(100.0, false, 40.0);
    renderBlock(480);
    EXPECT_FALSE(probe->seen.playing);
    EXPECT_GT(probe->seen.positionBeats, 0.0);
    // host lives on this stack, so the processor's pointer to it is cleared before it goes out of
    // scope.
    processor->setPlayHead(nullptr);
}

TEST_F(Processor, ReleaseResourcesResetsEveryNodeOfTheLatestRuntime)
{
    prepare();
    const auto probe = addTransportProbe();
    processor->releaseResources();
    // One release resets the probe node exactly once.
    EXPECT_EQ(probe->resets, 1);
}

TEST_F(Processor, ApplyInstructionsReportsParseErrorsAndNonArrays)
{
    prepare();
    // Malformed JSON surfaces as std::runtime_error, while valid JSON that is an object or a
    // number fails as std::bad_variant_access when read as an array; an unknown node type does not
    // throw but returns 1.
    EXPECT_THROW(processor->applyInstructions("[1,"), std::runtime_error);
    EXPECT_THROW(processor->applyInstructions(R"({"a": 1})"), std::bad_variant_access);
    EXPECT_THROW(processor->applyInstructions("5"), std::bad_variant_access);
    EXPECT_EQ(processor->applyInstructions(R"([[0, 1, "nope"]])"), 1);
}

TEST_F(Processor, RuntimesAreAdoptedInOrderAndRecycledOnlyWhenUnused)
{
    prepare();
    renderBlock();
    const auto* rendered = processor->getLatestRuntime().get();
    processor->rebuildElemRuntime();
    const auto* second = processor->getLatestRuntime().get();
    processor->rebuildElemRuntime();
    const auto third = processor->getLatestRuntime();
    // Three runtimes coexist: the one the audio thread rendered, the second still queued, and the
    // third and latest, so none can be recycled yet.
    EXPECT_EQ(processor->getRuntimePool().size(), 3u) << "every runtime is in use: rendered or queued";

    // The graph goes into the latest runtime; the next block adopts it, which frees the first two.
    ASSERT_EQ(processor->applyInstructions(constGraph), 0);
    EXPECT_EQ(renderBlock().getSample(0, 0), 0.25f) << "the newest one renders";

    // The first two are free now; the next rebuilds reuse their slots in order.
    processor->rebuildElemRuntime();
    // Reuse takes free slots in order, slot 0 and then slot 1, so the pool stays at three.
    EXPECT_EQ(processor->getRuntimePool().getSlots()[0], processor->getLatestRuntime());
    processor->rebuildElemRuntime();
    EXPECT_EQ(processor->getRuntimePool().getSlots()[1], processor->getLatestRuntime());
    EXPECT_EQ(processor->getRuntimePool().size(), 3u);
    (void) rendered;
    (void) second;
}

TEST_F(Processor, ARebuildStartsFromNothingAndTellsThePage)
{
    prepare();
    ASSERT_EQ(processor->applyInstructions(constGraph), 0);
    const std::vector<float> left(8, 1.0f);
    processor->addSharedResource("sample", left, left);
    scripts.clear();
    // scripts was cleared first so that the rebuild's own notice is the only entry.
    processor->rebuildElemRuntime();
    EXPECT_FALSE(processor->hasSharedResource("sample"));
    EXPECT_EQ(processor->getLatestRuntime()->getNumNodes(), 0u);
    EXPECT_EQ(scripts, std::vector<std::string> {buildPageCall("__didRebuildElemRuntime__", "")});
}

TEST_F(Processor, SharedResourcesKeepTheFirstDataUntilPruned)
{
    prepare();
    const std::vector<float> ones(4, 1.0f), twos(4, 2.0f), shortRight(2, 3.0f);
    processor->addSharedResource("Kick", ones, ones);
    // The second add under the same name is ignored: the stored buffer still holds the first data,
    // 1.0.
    processor->addSharedResource("Kick", twos, twos);
    EXPECT_TRUE(processor->hasSharedResource("Kick"));
    // Names are case-sensitive, so "kick" is a different, absent entry.
    EXPECT_FALSE(processor->hasSharedResource("kick"));
    auto stored = processor->getLatestRuntime()->getSharedResources().get("Kick");
    EXPECT_EQ(stored->getChannelData(0)[0], 1.0f);
    EXPECT_EQ(stored->numChannels(), 2u);

    // A node-free entry goes with prune; one still referenced stays.
    processor->addSharedResource("held", twos, shortRight);
    auto held = processor->getLatestRuntime()->getSharedResources().get("held");
    EXPECT_EQ(held->numSamples(), 4u);
    EXPECT_EQ(held->getChannelData(1)[1], 3.0f);
    EXPECT_EQ(held->getChannelData(1)[3], 0.0f) << "a short right channel is padded with silence";
    // Dropping the test's own reference is what lets prune remove Kick; held is still referenced
    // by the local variable held and survives.
    stored.reset();
    processor->pruneSharedResources();
    EXPECT_FALSE(processor->hasSharedResource("Kick"));
    EXPECT_TRUE(processor->hasSharedResource("held"));
    // After the prune the name is free again, so new data under it is stored.
    processor->addSharedResource("Kick", twos, twos);
    EXPECT_EQ(processor->getLatestRuntime()->getSharedResources().get("Kick")->getChannelData(0)[0], 2.0f);
}

TEST_F(Processor, GarbageCollectionKeepsTheRenderedGraph)
{
    prepare();
    ASSERT_EQ(processor->applyInstructions(constGraph), 0);
    renderBlock();
    // Every node is reachable from the rendered root, so nothing is collected.
    EXPECT_TRUE(processor->gcElemRuntime().empty());
    // Node 9 is created after the render and never connected to the root, so the next collection
    // returns its id alone.
    ASSERT_EQ(processor->applyInstructions(R"([[0, 9, "sin"]])"), 0);
    EXPECT_EQ(processor->gcElemRuntime(), std::set<std::int32_t> {9});
}

TEST_F(Processor, AFullHandOverQueueDelaysTheNewestRuntimeInsteadOfLosingIt)
{
    prepare();
    for (int i = 0; i < 8; ++i)
        processor->rebuildElemRuntime();  // nine built, no block rendered: the queue holds eight
    // The graph goes into the ninth and newest runtime, which waits outside the full queue.
    ASSERT_EQ(processor->applyInstructions(constGraph), 0);
    EXPECT_EQ(renderBlock().getSample(0, 0), 0.0f) << "the eighth queued runtime has no graph";
    processor->pumpOutgoingEvents();  // room again: the newest goes over
    EXPECT_EQ(renderBlock().getSample(0, 0), 0.25f);
}

TEST_F(Processor, ThePumpSendsEventsAndHostTransportOnlyWhileARuntimeExists)
{
    // With no runtime the pump sends nothing, not even the host values.
    processor->pumpOutgoingEvents();
    EXPECT_TRUE(scripts.empty());

    prepare();
    scripts.clear();
    processor->pumpOutgoingEvents();
    // With a runtime but no events the pump still sends one call: an empty event list with the
    // default 120 BPM and a stopped host, passed as a template literal.
    EXPECT_EQ(scripts, std::vector<std::string> {buildPageCall("__receiveQueuedEvents__",
                                                               R"(`{"events": [], "hostBpm": 120.0, "hostPlaying": false}`)")});

    ASSERT_EQ(processor->applyInstructions(R"([[0, 1, "root"], [0, 2, "meter"], [0, 3, "const"], [3, 3, "value", 0.5],
        [3, 1, "channel", 0], [2, 1, 2, 0], [2, 2, 3, 0], [4, [1]], [5]])"), 0);
    FakePlayHead host;
    host.position = hostPosition(133.33333, true, 0.0);
    processor->setPlayHead(&host);
    // One block lets the meter over the constant 0.5 take a reading, and the host's tempo and
    // playing flag appear in the next pump with the tempo narrowed to float.
    renderBlock();
    scripts.clear();
    processor->pumpOutgoingEvents();
    EXPECT_EQ(scripts, std::vector<std::string> {buildPageCall("__receiveQueuedEvents__",
        R"(`{"events": [{"event": {"max": 0.5, "min": 0.5, "source": null}, "type": "meter"}], "hostBpm": 133.3333282470703, "hostPlaying": true}`)")});
    processor->setPlayHead(nullptr);
}

TEST_F(Processor, ThePumpSendsNoEventsFromAGraphWhoseRootIsInactive)
{
    prepare();
    // Root 1 plays a meter over 0.5; root 4 plays silence.
    ASSERT_EQ(processor->applyInstructions(R"([[0, 1, "root"], [0, 2, "meter"], [0, 3, "const"], [3, 3, "value", 0.5],
        [3, 1, "channel", 0], [2, 1, 2, 0], [2, 2, 3, 0], [0, 4, "root"], [0, 5, "const"], [3, 5, "value", 0],
        [3, 4, "channel", 0], [2, 4, 5, 0], [4, [1]], [5]])"), 0);
    renderBlock();
    scripts.clear();
    processor->pumpOutgoingEvents();
    ASSERT_EQ(scripts, std::vector<std::string> {buildPageCall("__receiveQueuedEvents__",
        R"(`{"events": [{"event": {"max": 0.5, "min": 0.5, "source": null}, "type": "meter"}], "hostBpm": 120.0, "hostPlaying": false}`)")})
        << "while its root is active, the meter's readings arrive";

    // Root 4 takes over: root 1 is inactive and fades out, so its meter still renders and takes a
    // reading, which the pump must not send.
    ASSERT_EQ(processor->applyInstructions("[[4, [4]], [5]]"), 0);
    EXPECT_GT(renderBlock().getMagnitude(0, 0, 64), 0.0f) << "the inactive root still sounds";
    scripts.clear();
    processor->pumpOutgoingEvents();
    EXPECT_EQ(scripts, std::vector<std::string> {buildPageCall("__receiveQueuedEvents__",
                                                               R"(`{"events": [], "hostBpm": 120.0, "hostPlaying": false}`)")});
}

TEST_F(Processor, PageStateRoundTripsThroughATemplateLiteral)
{
    // Before any update the state is empty and is sent as an empty template literal.
    processor->publishPageState();
    EXPECT_EQ(scripts.back(), buildPageCall("__receiveStateUpdate__", "``"));
    // Backslash, backtick and the ${ opener are each escaped with a backslash, so a\b`c${d} is
    // sent as `a\\b\`c\${d}` and reaches the page unchanged.
    processor->updatePageState(R"(a\b`c${d})");
    EXPECT_EQ(scripts.back(), buildPageCall("__receiveStateUpdate__", R"(`a\\b\`c\${d}`)"));
}

TEST_F(Processor, WorkersAddResourcesSafelyWhileTheMessageThreadRebuildsAndPrunes)
{
    prepare();
    std::atomic<bool> done {false};
    // The worker adds resources under 50 rotating names while this thread rebuilds every tenth
    // pass, prunes, applies and renders; the test expects no crash or deadlock and the expected
    // result from every apply.
    std::thread worker([&] {
        const std::vector<float> data(256, 0.5f);
        for (int i = 0; ! done.load(); ++i)
            processor->addSharedResource("r" + std::to_string(i % 50), data, data);
    });
    for (int i = 0; i < 300; ++i) {
        if (i % 10 == 0)
            processor->rebuildElemRuntime();
        processor->hasSharedResource("r1");
        processor->pruneSharedResources();
        // Right after a rebuild the fresh runtime takes the graph with result 0; on the other nine
        // passes the same graph goes into a runtime that already holds it, and the test expects 3.
        ASSERT_EQ(processor->applyInstructions(constGraph), i % 10 == 0 ? 0 : 3);
        renderBlock();
    }
    // The worker stops on the flag and is joined before the test returns, so it never outlives the
    // processor it uses.
    done = true;
    worker.join();
}
