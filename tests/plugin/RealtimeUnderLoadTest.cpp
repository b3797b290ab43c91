// The audio thread renders block after block with the probe armed for the whole run, while the test's
// thread, as the message thread, drives everything the page and the host can: seeded random instruction
// batches over every node type (the built-in ones and the system's), resources added (as the loader
// does) and pruned (as "__clearAudioResourceCache__" does), runtime rebuilds, garbage collection, the
// event pump, page state, transport commands, the host's tempo and position through its play head, and
// resets. Any allocation, free, lock or blocking call on the audio thread fails the test, with the calls
// and their stacks. The operations are fixed by the seed; only how they interleave with the blocks
// varies, and no interleaving may make the audio thread do any of these.

#include "ProcessorFixture.h"
#include "RealtimeProbe.h"
#include "elem/NodeTypeSetups.h"

#include <elem/Json.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace korvex;
using namespace korvex::test;
using elem::NodeId;
using elem::js::Array;
using elem::js::Object;
using elem::js::Value;

namespace {

constexpr std::uint32_t seed = 20261213;
constexpr int messageSteps = 1500;
constexpr int blocksPerStep = 4;
constexpr int totalBlocks = messageSteps * blocksPerStep;
constexpr double sampleRate = 48000.0;
constexpr int preparedBlockSize = 256;
// Shorter and longer than prepared (rendered in pieces), a single frame and none.
constexpr int blockLengths[] = {256, 64, 1, 100, 0, 512, 256, 1000, 17, 256};
constexpr int longestBlock = 1000;

// A running host's play head: each read moves the position on by a block, and the message thread may
// change tempo, position, playing and presence at any time, so every field is atomic.
class MovingPlayHead : public juce::AudioPlayHead {
public:
    // Audio thread.
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present.load(std::memory_order_relaxed))
            return {};
        PositionInfo info;
        const double tempo = bpm.load(std::memory_order_relaxed);
        if (tempo > 0.0)  // 0 stands for a host that reports no tempo
            info.setBpm(tempo);
        const bool isPlaying = playing.load(std::memory_order_relaxed);
        info.setIsPlaying(isPlaying);
        const double ppq = position.load(std::memory_order_relaxed);
        info.setPpqPosition(ppq);
        if (isPlaying)
            position.store(ppq + preparedBlockSize / sampleRate * (tempo > 0.0 ? tempo : 120.0) / 60.0, std::memory_order_relaxed);
        return info;
    }

    std::atomic<double> bpm {120.0};
    std::atomic<bool> playing {true};
    std::atomic<bool> present {true};
    mutable std::atomic<double> position {0.0};
};

Array notes(double offset)
{
    Array events;
    for (int k = 0; k < 8; ++k)
        events.push_back(Object {{"time", offset + 0.25 * k}, {"value", k % 4 == 3 ? 0 : 1}});
    return events;
}

// What makes each node type play: the built-in ones as in the per-type tests, the system's own here.
Object playingPropsFor(const std::string& type)
{
    if (type == "kxsample")
        return {{"path", "a"}, {"mode", "loop"}};
    if (type == "kxsampleseq")
        return {{"path", "a"}, {"seq", notes(0.0)}};
    if (type == "kxsampleseqstretch")
        return {{"path", "b"}, {"seq", notes(0.1)}, {"sampleBpm", 90}, {"shift", 7}};
    return elem::test::propsFor(type);
}

// The page's side, on the message thread: one random operation a step.
class PageDriver {
public:
    PageDriver(IntegrationAudioProcessor& processor, MovingPlayHead& host) : processor(processor), host(host), random(seed) {}

    void start()
    {
        addResources();
        loadEveryNodeType();
    }

    void step()
    {
        // How often each of the cases below comes up, in their order.
        const int weights[] = {10, 2, 1, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1};
        int choice = pick(std::accumulate(std::begin(weights), std::end(weights), 0));
        int operation = 0;
        while (choice >= weights[operation])
            choice -= weights[operation++];
        switch (operation) {
            case 0: applyRandomBatch(); break;
            case 1: addResource(names[pick(std::size(names))], lengths[pick(std::size(lengths))]); break;
            case 2: processor.pruneSharedResources(); break;
            case 3: collectGarbage(); break;
            case 4: rebuild(1); break;
            case 5: rebuild(12); break;  // more than the queue to the audio thread holds
            case 6: processor.pumpOutgoingEvents(); break;
            case 7: host.bpm = tempos[pick(std::size(tempos))]; break;
            case 8:
                host.position = pick(8) * 0.75;
                host.playing = pick(4) != 0;
                host.present = pick(6) != 0;
                break;
            case 9:
                processor.setPlayHead(pick(4) == 0 ? nullptr : &host);
                processor.setFollowHostTransport(pick(2) == 0);
                break;
            case 10: processor.restartTransport(); break;
            case 11: processor.releaseResources(); break;  // stops the transport, resets every node
            default: processor.updatePageState(R"({"step": )" + std::to_string(pick(1000)) + "}"); break;
        }
    }

private:
    static constexpr const char* names[] = {"buffer", "other", "a", "b", "c", "d"};
    static constexpr std::size_t lengths[] = {1, 3, 64, 4096, 48000};
    static constexpr double tempos[] = {0.0, 30.0, 60.0, 90.0, 120.0, 137.5, 200.0};
    static constexpr const char* keys[] = {"path", "seq", "value", "size", "seed", "channel", "channels", "mode",
                                           "shift", "sampleBpm", "stretch", "duration", "name", "loop", "interpolate",
                                           "tickInterval", "startOffset", "stopOffset", "arm", "hold", "fadeInMs", "fadeOutMs"};

    int pick(std::size_t n) { return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(random); }

    // Resources with every name the graphs play; the loader's move and the copying form alternate.
    void addResources()
    {
        for (const char* name : names)
            addResource(name, 4096);
    }

    void addResource(const std::string& name, std::size_t frames)
    {
        std::vector<float> left(frames), right(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>((i * 7919 + frames) % 200) / 100.0f - 1.0f;
            right[i] = -left[i];
        }
        if (pick(2) == 0)
            processor.addSharedResource(name, std::move(left), std::move(right));
        else
            processor.addSharedResource(name, left, right);
    }

    // The whole graph a page builds on a new runtime: every node type, playing, each on a root.
    void loadEveryNodeType()
    {
        const auto runtime = processor.getLatestRuntime();
        ASSERT_NE(runtime, nullptr);
        types = runtime->getNodeTypeNames();
        EXPECT_EQ(std::ranges::count(types, "kxsampleseqstretch"), 1) << "the system's node types are registered";
        nodes.clear();
        roots.clear();
        elem::test::GraphBatch graph;
        const elem::test::NodeTypeSources sources(graph);
        NodeId last = 0;
        for (const std::string& type : types) {
            std::vector<elem::test::Output> children = sources.childrenFor(type);
            if (type == "kxsampleseq" || type == "kxsampleseqstretch")
                children.clear();  // they follow the transport
            const NodeId node = graph.node(type, playingPropsFor(type), children);
            nodes.push_back({node, type});
            roots.push_back(graph.root(node, 0));
            last = roots.back();
            if (type.starts_with("mc.") || type == "kxsampleseq" || type == "kxsampleseqstretch")
                last = roots.emplace_back(graph.root({node, 1}, 1));
        }
        nextId = last + 1;
        EXPECT_EQ(apply(graph.instructions()), 0);
    }

    void rebuild(int times)
    {
        for (int i = 0; i < times; ++i)
            processor.rebuildElemRuntime();
        addResources();
        loadEveryNodeType();
    }

    void collectGarbage()
    {
        for (const NodeId id : processor.gcElemRuntime()) {
            std::erase_if(nodes, [id](const auto& node) { return node.first == id; });
            std::erase(roots, id);
        }
    }

    // Mostly the first output; the second and third exist on some types only.
    int anyChannel() { return pick(4) == 0 ? pick(3) : 0; }

    NodeId anyNode() { return nodes.empty() ? nextId : nodes[static_cast<std::size_t>(pick(nodes.size()))].first; }

    Array someRoots()
    {
        Array active;
        for (const NodeId root : roots)
            if (pick(4) != 0)
                active.push_back(root);
        return active;
    }

    Value randomValue()
    {
        switch (pick(7)) {
            case 0: {
                const double numbers[] = {0, 1, -1, 0.5, 2, 7, 64, 100, 1000, 44100, 1e9, -1e9, 1e300};
                return numbers[pick(std::size(numbers))];
            }
            case 1: {
                const char* strings[] = {"buffer", "other", "a", "b", "c", "missing", "", "loop", "trigger", "gate", "tap"};
                return strings[pick(std::size(strings))];
            }
            case 2: return pick(2) == 0;
            case 3: return elem::js::Null {};
            case 4: return notes(pick(4) * 0.3);
            case 5: return Array {0, 3};
            default: return Object {{"time", 0}};
        }
    }

    // A few instructions of every kind, valid ones more often, then usually a new root set and a commit.
    void applyRandomBatch()
    {
        Array batch;
        const std::size_t knownNodes = nodes.size(), knownRoots = roots.size();
        const int count = 1 + pick(6);
        for (int i = 0; i < count; ++i) {
            switch (pick(8)) {
                case 0:
                case 1: {
                    const std::string& type = types[static_cast<std::size_t>(pick(types.size()))];
                    const NodeId id = pick(10) == 0 ? anyNode() : nextId++;
                    batch.push_back(Array {0, id, type});
                    for (auto& [key, value] : playingPropsFor(type))
                        batch.push_back(Array {3, id, key, value});
                    for (int c = pick(4); c > 0; --c)
                        batch.push_back(Array {2, id, anyNode(), anyChannel()});
                    nodes.push_back({id, type});
                    if (pick(2) == 0) {
                        const NodeId root = nextId++;
                        batch.push_back(Array {0, root, "root"});
                        batch.push_back(Array {3, root, "channel", pick(2)});
                        batch.push_back(Array {2, root, id, 0});
                        roots.push_back(root);
                    }
                    break;
                }
                case 2:
                case 3:
                case 4: {
                    if (nodes.empty())
                        break;
                    const auto& [id, type] = nodes[static_cast<std::size_t>(pick(nodes.size()))];
                    const Object props = playingPropsFor(type);
                    if (pick(3) != 0 && ! props.empty()) {
                        auto entry = props.begin();
                        std::advance(entry, pick(props.size()));
                        batch.push_back(Array {3, id, entry->first, pick(3) == 0 ? randomValue() : entry->second});
                    } else {
                        batch.push_back(Array {3, id, keys[pick(std::size(keys))], randomValue()});
                    }
                    break;
                }
                case 5: batch.push_back(Array {2, anyNode(), anyNode(), anyChannel()}); break;
                case 6: batch.push_back(Array {4, someRoots()}); break;
                default: {
                    const Value junk[] = {Array {}, Array {9}, Array {0}, Array {3, anyNode()}, Array {2, "x", 1, 0}, Array {4, "roots"}, 5};
                    batch.push_back(junk[pick(std::size(junk))]);
                    break;
                }
            }
        }
        if (pick(4) != 0)
            batch.push_back(Array {4, someRoots()});
        batch.push_back(Array {5});
        // What a refused batch created may or may not exist: later batches name only what surely does.
        if (apply(batch) != elem::ReturnCode::ok) {
            nodes.resize(knownNodes);
            roots.resize(knownRoots);
        }
    }

    // As the binding does: codes and exceptions become the page's rejection; the test only wants the
    // audio thread to take whatever did apply.
    int apply(const Array& batch)
    {
        try {
            return processor.applyInstructions(elem::js::serialize(batch));
        } catch (const std::exception&) {
            return -1;
        }
    }


    IntegrationAudioProcessor& processor;
    MovingPlayHead& host;
    std::mt19937 random;
    std::vector<std::string> types;
    std::vector<std::pair<NodeId, std::string>> nodes;
    std::vector<NodeId> roots;
    NodeId nextId = 1;
};

}  // namespace

using RealtimeSafety = ProcessorFixture;

TEST_F(RealtimeSafety, TheAudioThreadNeverAllocatesFreesLocksOrBlocksWhileThePageAndHostDriveEverything)
{
    SCOPED_TRACE("seed " + std::to_string(seed));
    prepare(sampleRate, preparedBlockSize);
    MovingPlayHead host;
    processor->setPlayHead(&host);
    PageDriver page(*processor, host);
    page.start();

    // The audio thread may render up to `granted` blocks; the message thread grants a step's worth
    // before each step and lets the audio thread lag one step at most, so that every step overlaps
    // blocks and the run has a fixed number of them.
    std::atomic<int> granted {0};
    std::atomic<int> blocks {0};
    RealtimeCounts counts;
    std::string report;
    int sounding = 0;
    std::thread audio([&] {
        // Everything the loop touches exists before the probe arms.
        std::vector<float> left(longestBlock), right(longestBlock);
        float* channels[] = {left.data(), right.data()};
        juce::MidiBuffer midi;
        RealtimeProbe probe;
        for (int block = 0; block < totalBlocks; ++block) {
            while (block >= granted.load(std::memory_order_acquire))
                std::this_thread::yield();
            const int length = blockLengths[static_cast<std::size_t>(block) % std::size(blockLengths)];
            // Refers to the channels, so no allocation; now and then a mono bus.
            juce::AudioBuffer<float> buffer(channels, block % 7 == 3 ? 1 : 2, length);
            processor->processBlock(buffer, midi);
            // Graphs of every node type add up to infinities and NaNs too: anything but silence counts.
            if (std::any_of(left.data(), left.data() + length, [](float v) { return v != 0.0f; }))
                ++sounding;
            blocks.store(block + 1, std::memory_order_release);
        }
        counts = probe.counts();
        report = probe.report();
    });

    for (int step = 0; step < messageSteps; ++step) {
        granted.store((step + 1) * blocksPerStep, std::memory_order_release);
        page.step();
        scripts.clear();  // what the page would have been sent
        while (blocks.load(std::memory_order_acquire) < step * blocksPerStep)
            std::this_thread::yield();
    }
    audio.join();
    processor->setPlayHead(nullptr);

    EXPECT_EQ(counts.total(), 0u) << counts.allocations << " allocations, " << counts.deallocations << " frees, " << counts.locks
                                  << " locks, " << counts.blockingCalls << " blocking calls on the audio thread; the first:\n"
                                  << report;
    EXPECT_GT(sounding, totalBlocks / 2) << "the graphs played";
}
