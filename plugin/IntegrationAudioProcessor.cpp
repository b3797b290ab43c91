#include "IntegrationAudioProcessor.h"

#include <elem/Json.h>
#include <elem/SharedResource.h>
#include <engine/SystemNodeTypes.h>
#include <studioone/ExtensionManager.h>
#include <support/Logger.h>
#include <webui/PageCall.h>

namespace korvex {

namespace {

constexpr const char* evalTopic = "javascript-eval-requested";
constexpr double defaultBpm = 120.0;
constexpr int pumpIntervalMs = 16;

}  // namespace

IntegrationAudioProcessor::IntegrationAudioProcessor(Configuration&& configuration)
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    pumpTimer.emplace([this] { pumpOutgoingEvents(); }, pumpIntervalMs);
    eventBus = std::move(configuration.eventBus);
    extensionManager = std::move(configuration.extensionManager);
    editorFactory = std::move(configuration.editorFactory);
    configuration = {};
    // The first processor of the process creates the logger; later ones reuse it.
    setUpLogging();
}

// Members go in reverse order: queued runtimes, the pool, the audio thread's runtime, then the rest.
// A rebuild that was triggered but not delivered is dropped with the AsyncUpdater base.
// An LV2 host destroys its instance on a thread of its own while the message thread of JUCE's LV2 wrapper
// runs on: there the pump stops and a pending rebuild is dropped while that thread is held, so that
// neither runs into the members as they go (on the message thread itself the lock is immediate).
IntegrationAudioProcessor::~IntegrationAudioProcessor()
{
    std::optional<juce::MessageManagerLock> messageThread;
    if (wrapperType == wrapperType_LV2)
        messageThread.emplace();
    pumpTimer.reset();
    cancelPendingUpdate();
}

void IntegrationAudioProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    setRateAndBufferSizeDetails(sampleRate, maximumBlockSize);
    hostSampleRate.store(sampleRate, std::memory_order_release);
    // A NaN rate never compares equal, so it always rebuilds.
    if (sampleRate != preparedSampleRate || maximumBlockSize != preparedBlockSize) {
        preparedSampleRate = sampleRate;
        preparedBlockSize = maximumBlockSize;
        triggerAsyncUpdate();
    }
}

void IntegrationAudioProcessor::releaseResources()
{
    pendingTransportCommand.store(commandStop, std::memory_order_release);
    resetAllNodes();
}

void IntegrationAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Adopt every runtime handed over; the newest wins. The pool still owns the one released here.
    for (std::shared_ptr<elem::Runtime> next; runtimesToAudio.pop(next);)
        currentRuntime = std::move(next);

    buffer.clear();
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;
    if (auto* playHead = getPlayHead())
        position = playHead->getPosition();
    // An LV2 host reports its transport only when it changes, so in between it runs on; a report in a
    // block before any runtime counts too.
    if (wrapperType == wrapperType_LV2)
        position = lv2Transport.forBlock(position, buffer.getNumSamples(), getSampleRate());
    if (currentRuntime == nullptr)
        return;  // a pending transport command waits for the first block with a runtime

    const std::uint16_t command = pendingTransportCommand.exchange(0, std::memory_order_acq_rel);
    if ((command & 0xFF) != 0) {
        internalPlaying = (command >> 8) != 0;
        beatPosition = 0.0;
    }

    TransportContext transport {defaultBpm, beatPosition, internalPlaying};

    if (position) {
        transport.bpm = position->getBpm().orFallback(defaultBpm);
        hostBpm.store(static_cast<float>(transport.bpm), std::memory_order_release);
        const bool playing = position->getIsPlaying();
        hostPlaying.store(playing, std::memory_order_release);
        if (playing && followHostTransport.load(std::memory_order_acquire)) {
            transport.positionBeats = position->getPpqPosition().orFallback(0.0);
            transport.playing = true;
            internalPlaying = false;
        }
    }

    const int numSamples = buffer.getNumSamples();
    renderInPieces(buffer, transport);

    // Without a sample rate (a runtime the page asked for before any prepare) the position stays put
    // rather than turning into infinity.
    const double sampleRate = getSampleRate();
    if (sampleRate > 0.0)
        beatPosition += (numSamples / sampleRate) * (transport.bpm / 60.0);
}

// A host may send a block longer than it prepared for. The graph then renders in pieces no longer than
// the runtime's block size, each with the transport position of its own first frame.
void IntegrationAudioProcessor::renderInPieces(juce::AudioBuffer<float>& buffer, TransportContext& transport)
{
    const auto numSamples = static_cast<std::size_t>(buffer.getNumSamples());
    const auto numChannels = static_cast<std::size_t>(buffer.getNumChannels());
    const auto pieceLength = static_cast<std::size_t>(std::max(0, currentRuntime->getBlockSize()));
    float* const* channels = buffer.getArrayOfWritePointers();
    if (numSamples <= pieceLength || pieceLength == 0 || numChannels > maxPieceChannels) {
        currentRuntime->process(nullptr, 0, channels, numChannels, numSamples, &transport);
        return;
    }
    const double sampleRate = getSampleRate();
    std::array<float*, maxPieceChannels> pieceChannels {};
    for (std::size_t offset = 0; offset < numSamples; offset += pieceLength) {
        TransportContext piece = transport;
        if (sampleRate > 0.0)
            piece.positionBeats += static_cast<double>(offset) / sampleRate * (transport.bpm / 60.0);
        for (std::size_t c = 0; c < numChannels; ++c)
            pieceChannels[c] = channels[c] + offset;
        currentRuntime->process(nullptr, 0, pieceChannels.data(), numChannels, std::min(pieceLength, numSamples - offset), &piece);
    }
}

juce::AudioProcessorEditor* IntegrationAudioProcessor::createEditor()
{
    return editorFactory(*this);
}

juce::VST3ClientExtensions* IntegrationAudioProcessor::getVST3ClientExtensions()
{
    return extensionManager.get();
}

std::int32_t IntegrationAudioProcessor::queryIEditController(const Steinberg::TUID iid, void** object)
{
    return extensionManager ? extensionManager->queryIEditController(iid, object) : -1;
}

std::int32_t IntegrationAudioProcessor::queryIAudioProcessor(const Steinberg::TUID iid, void** object)
{
    return extensionManager ? extensionManager->queryIAudioProcessor(iid, object) : -1;
}

void IntegrationAudioProcessor::setIComponentHandler(Steinberg::FUnknown* handler)
{
    if (extensionManager)
        extensionManager->setIComponentHandler(handler);
}

void IntegrationAudioProcessor::setIHostApplication(Steinberg::FUnknown* host)
{
    if (extensionManager)
        extensionManager->setIHostApplication(host);
}

bool IntegrationAudioProcessor::getPluginHasMainInput() const
{
    return extensionManager ? extensionManager->getPluginHasMainInput() : true;
}

bool IntegrationAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

// ------------------------------------------------------------------------------------------------
// Engine operations

std::shared_ptr<elem::Runtime> IntegrationAudioProcessor::getLatestRuntime()
{
    const std::lock_guard lock(engineMutex);
    return latestRuntime.lock();
}

void IntegrationAudioProcessor::rebuildElemRuntime()
{
    auto runtime = runtimePool.acquireRuntime(preparedSampleRate, preparedBlockSize);
    {
        const std::lock_guard lock(engineMutex);
        latestRuntime = runtime;
    }
    registerSystemNodeTypes(*runtime);
    evaluateOnPage(buildPageCall("__didRebuildElemRuntime__", ""));

    // With the queue full (eight rebuilds without a block), keep the newest runtime and hand it over
    // once the audio thread has made room, rather than never rendering what the page now addresses.
    runtimeAwaitingHandOver.reset();
    if (! runtimesToAudio.push(runtime))
        runtimeAwaitingHandOver = std::move(runtime);
}

void IntegrationAudioProcessor::retryRuntimeHandOver()
{
    if (runtimeAwaitingHandOver != nullptr && runtimesToAudio.push(runtimeAwaitingHandOver))
        runtimeAwaitingHandOver.reset();
}

int IntegrationAudioProcessor::applyInstructions(std::string_view text)
{
    const auto runtime = getLatestRuntime();
    if (runtime == nullptr)
        return -1;
    const elem::js::Value batch = elem::js::parseJSON(text);
    const elem::js::Array& instructions = batch.getArray();
    // Property setters look shared resources up while workers may be adding them.
    const std::lock_guard lock(engineMutex);
    return runtime->applyInstructions(instructions);
}

std::set<std::int32_t> IntegrationAudioProcessor::gcElemRuntime()
{
    const auto runtime = getLatestRuntime();
    if (runtime == nullptr)
        return {};
    const std::lock_guard lock(engineMutex);
    return runtime->gc();
}

void IntegrationAudioProcessor::addSharedResource(std::string_view name, std::span<const float> left, std::span<const float> right)
{
    // Copy outside the lock: audio can be large and the message thread should not wait for it.
    const std::array<elem::BufferView, 2> channels {left, right.first(std::min(right.size(), left.size()))};
    auto resource = std::make_shared<const elem::AudioBufferResource>(channels);

    const std::lock_guard lock(engineMutex);
    if (const auto runtime = latestRuntime.lock())
        runtime->getSharedResources().add(name, std::move(resource));
}

void IntegrationAudioProcessor::addSharedResource(std::string_view name, std::vector<float>&& left, std::vector<float>&& right)
{
    std::vector<std::vector<float>> channels;
    channels.reserve(2);
    channels.push_back(std::move(left));
    channels.push_back(std::move(right));
    auto resource = std::make_shared<const elem::AudioBufferResource>(std::move(channels));

    const std::lock_guard lock(engineMutex);
    if (const auto runtime = latestRuntime.lock())
        runtime->getSharedResources().add(name, std::move(resource));
}

bool IntegrationAudioProcessor::hasSharedResource(std::string_view name)
{
    const std::lock_guard lock(engineMutex);
    const auto runtime = latestRuntime.lock();
    return runtime != nullptr && runtime->getSharedResources().has(name);
}

void IntegrationAudioProcessor::pruneSharedResources()
{
    const std::lock_guard lock(engineMutex);
    if (const auto runtime = latestRuntime.lock())
        runtime->pruneSharedResources();
}

void IntegrationAudioProcessor::resetAllNodes()
{
    const std::lock_guard lock(engineMutex);
    if (const auto runtime = latestRuntime.lock())
        runtime->resetAllNodes();
}

// ------------------------------------------------------------------------------------------------
// Page notifications

void IntegrationAudioProcessor::evaluateOnPage(const std::string& script)
{
    eventBus->publish(evalTopic, std::any(script));
}

std::optional<elem::js::Object> IntegrationAudioProcessor::collectOutgoingEvents()
{
    const auto runtime = getLatestRuntime();
    if (runtime == nullptr)
        return std::nullopt;
    elem::js::Array events;
    runtime->processQueuedEvents([&events](const std::string& type, elem::js::Value payload) {
        events.push_back(elem::js::Object {{"event", std::move(payload)}, {"type", type}});
    });
    return elem::js::Object {
        {"events", std::move(events)},
        {"hostBpm", static_cast<double>(hostBpm.load(std::memory_order_acquire))},
        {"hostPlaying", hostPlaying.load(std::memory_order_acquire)},
    };
}

void IntegrationAudioProcessor::pumpOutgoingEvents()
{
    retryRuntimeHandOver();
    const auto payload = collectOutgoingEvents();
    if (! payload)
        return;
    evaluateOnPage(buildPageCall("__receiveQueuedEvents__", toTemplateLiteral(elem::js::serialize(*payload))));
}

void IntegrationAudioProcessor::updatePageState(std::string text)
{
    pageState = std::move(text);
    publishPageState();
}

void IntegrationAudioProcessor::publishPageState()
{
    evaluateOnPage(buildPageCall("__receiveStateUpdate__", toTemplateLiteral(pageState)));
}

}  // namespace korvex
