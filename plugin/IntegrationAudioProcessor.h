#pragma once

// The plug-in instance: one stereo (or mono) output, no input, an internal transport, and the
// audio-graph runtimes that render the page's preview graphs.
//
// Threads: the message thread constructs and destroys it, runs prepareToPlay/releaseResources (VST3
// hosts activate on that thread), every engine operation, the page notifications and the 16 ms pump.
// The audio thread runs processBlock only. They share atomics and one lock-free queue of runtimes;
// worker threads add shared resources under engineMutex, which the audio thread never touches.

#include "ChangeReportedTransport.h"
#include "EventBus.h"
#include "Timer.h"
#include "TransportContext.h"

#include <elem/SpscQueue.h>
#include <elem/Value.h>
#include <engine/RuntimePool.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class ExtensionManager;

// JUCE 7.0.5's VST3 wrapper finds client extensions by casting the processor itself to
// juce::VST3ClientExtensions; the processor therefore derives from it too and forwards every call to
// the extension manager, which getVST3ClientExtensions returns.
class IntegrationAudioProcessor : public juce::AudioProcessor, public juce::AsyncUpdater, public juce::VST3ClientExtensions {
public:
    struct Configuration {
        std::shared_ptr<EventBus> eventBus;                  // the instance-wide publish/subscribe bus
        std::shared_ptr<ExtensionManager> extensionManager;  // returned to the wrapper as VST3 client extensions
        std::function<juce::AudioProcessorEditor*(IntegrationAudioProcessor&)> editorFactory;  // creates the window's editor
    };

    // Message thread. Moves the Configuration's members out.
    // The name of the one program.
    static constexpr const char* programName = "Default";

    explicit IntegrationAudioProcessor(Configuration&& configuration);
    ~IntegrationAudioProcessor() override;

    // juce::AudioProcessor ------------------------------------------------------------------------
    const juce::String getName() const override { return "Korvex"; }
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;  // message thread
    void releaseResources() override;                                       // message thread
    // Audio thread: no locks, no allocation, no logging. The MIDI buffer is neither read nor cleared.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;  // throws std::bad_function_call without a factory
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Hosts list the one program by name, and the SDK's validator refuses a program without one.
    const juce::String getProgramName(int) override { return programName; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}  // the host stores an empty chunk
    void setStateInformation(const void*, int) override {}
    juce::VST3ClientExtensions* getVST3ClientExtensions();
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // juce::VST3ClientExtensions, forwarded to the extension manager (wrapper threads as the host calls).
    std::int32_t queryIEditController(const Steinberg::TUID iid, void** object) override;
    std::int32_t queryIAudioProcessor(const Steinberg::TUID iid, void** object) override;
    void setIComponentHandler(Steinberg::FUnknown* handler) override;
    void setIHostApplication(Steinberg::FUnknown* host) override;
    bool getPluginHasMainInput() const override;

    // juce::AsyncUpdater: rebuilds after prepareToPlay changed the settings.
    void handleAsyncUpdate() override { rebuildElemRuntime(); }

    // Engine operations (message thread unless noted) ---------------------------------------------
    // Builds a runtime for the prepared settings, makes it the latest and hands it to the audio thread.
    void rebuildElemRuntime();
    // 0 on success, -1 without a runtime, else the batch's return code. Throws std::runtime_error for text
    // that is not JSON and std::bad_variant_access for JSON that is not an array.
    int applyInstructions(std::string_view text);
    // Ids of the nodes removed, ascending (empty without a runtime).
    std::set<std::int32_t> gcElemRuntime();
    // Any thread. Copies both channels into a new resource under name, unless the name is taken.
    void addSharedResource(std::string_view name, std::span<const float> left, std::span<const float> right);
    // Any thread. The same, taking both channels over instead of copying them; left's length counts.
    void addSharedResource(std::string_view name, std::vector<float>&& left, std::vector<float>&& right);
    bool hasSharedResource(std::string_view name);
    void pruneSharedResources();
    // Any thread. The rate the host last prepared the processor for (0 before it did): the rate that
    // loaded audio must have.
    double getHostSampleRate() const { return hostSampleRate.load(std::memory_order_acquire); }

    // Transport commands, any thread.
    void restartTransport() { pendingTransportCommand.store(commandPlay, std::memory_order_release); }
    void setFollowHostTransport(bool follow) { followHostTransport.store(follow, std::memory_order_release); }

    // Page notifications (message thread) ------------------------------------------------------------
    // Publishes a script on "javascript-eval-requested".
    void evaluateOnPage(const std::string& script);
    // Every 16 ms: sends the collected graph events and the host transport to the page.
    void pumpOutgoingEvents();
    // The argument of "__receiveQueuedEvents__" {"events", "hostBpm", "hostPlaying"}, or nothing
    // without a runtime. Collecting empties the nodes' event queues.
    std::optional<elem::js::Object> collectOutgoingEvents();
    void updatePageState(std::string text);
    void publishPageState();

    // ---------------------------------------------------------------------------------------------
    // Message thread.
    std::shared_ptr<EventBus> getEventBus() const { return eventBus; }
    std::shared_ptr<elem::Runtime> getLatestRuntime();
    const RuntimePool& getRuntimePool() const { return runtimePool; }
    // Any thread: the host transport as the audio thread last saw it.
    float getHostBpm() const { return hostBpm.load(std::memory_order_acquire); }
    bool isHostPlaying() const { return hostPlaying.load(std::memory_order_acquire); }

    static constexpr std::size_t runtimeQueueSlots = 9;  // 8 runtimes in flight, one slot always free

private:
    static constexpr std::uint16_t commandPlay = 0x0101;  // pending, playing = true
    static constexpr std::uint16_t commandStop = 0x0001;  // pending, playing = false

    static constexpr std::size_t maxPieceChannels = 8;  // more channels render in one piece
    void renderInPieces(juce::AudioBuffer<float>& buffer, TransportContext& transport);  // audio thread
    void retryRuntimeHandOver();
    void resetAllNodes();

    // Message thread.
    std::string pageState;
    std::optional<Timer> pumpTimer;
    std::shared_ptr<ExtensionManager> extensionManager;
    std::function<juce::AudioProcessorEditor*(IntegrationAudioProcessor&)> editorFactory;
    std::shared_ptr<EventBus> eventBus;

    // Audio thread only.
    std::shared_ptr<elem::Runtime> currentRuntime;

    // Message thread; latestRuntime is also read by workers, under engineMutex.
    std::mutex engineMutex;
    std::weak_ptr<elem::Runtime> latestRuntime;
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    std::atomic<double> hostSampleRate {0.0};  // written by prepareToPlay, read by loading jobs too
    RuntimePool runtimePool;
    // A runtime built while the queue to the audio thread was full; handed over as soon as there is room.
    std::shared_ptr<elem::Runtime> runtimeAwaitingHandOver;

    // Message thread pushes, audio thread pops.
    elem::SpscQueue<std::shared_ptr<elem::Runtime>, runtimeQueueSlots> runtimesToAudio;

    // Audio thread only.
    double beatPosition = 0.0;
    bool internalPlaying = false;
    ChangeReportedTransport lv2Transport;  // the LV2 host's last transport report, run on

    // Shared scalars.
    std::atomic<bool> followHostTransport {false};            // any thread writes, audio thread reads
    std::atomic<std::uint16_t> pendingTransportCommand {0};  // low byte: pending; high byte: playing value
    std::atomic<bool> hostPlaying {false};                   // audio thread writes
    std::atomic<float> hostBpm {120.0f};                     // audio thread writes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IntegrationAudioProcessor)
};

}  // namespace korvex
