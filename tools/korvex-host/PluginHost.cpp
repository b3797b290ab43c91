/*
 * Hosts one VST3 instrument and drives it from the message thread. load scans the bundle, creates
 * the instance, installs a fixed-tempo play head and starts an audio thread that sleeps until
 * given a job. prepare must come before any processing, because it sizes the buffer and sets the
 * block-size limit. process hands the audio thread a frame count and block sizes under jobMutex,
 * then spins the message loop until jobDone. audioLoop then cuts the job into blocks, and
 * processOneBlock renders each one, records it, tracks peak and non-finite samples and advances
 * the position.
 */
#include "PluginHost.h"

#include <algorithm>
#include <cmath>

namespace korvex::host {

juce::Optional<juce::AudioPlayHead::PositionInfo> FixedTempoPlayHead::getPosition() const
{
    PositionInfo info;
    info.setBpm(bpm);
    info.setIsPlaying(playing);
    info.setTimeSignature(TimeSignature {});
    info.setTimeInSamples(currentFrame);
    info.setTimeInSeconds(static_cast<double>(currentFrame) / sampleRate);
    // Beats since frame 0, for example frame 96000 at 48000 Hz and 120 bpm gives 2 s × 2 beats per
    // second = 4 quarter notes.
    info.setPpqPosition(static_cast<double>(currentFrame) / sampleRate * bpm / 60.0);
    return info;
}

std::unique_ptr<PluginHost> PluginHost::load(const juce::File& bundle, const Settings& settings, std::string& error)
{
    if (! bundle.isDirectory()) {
        error = "no VST3 bundle at " + bundle.getFullPathName().toStdString();
        return nullptr;
    }
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());
    const juce::PluginDescription* instrument = nullptr;
    // The first instrument in scan order wins, and later ones are ignored.
    for (const auto* type : types)
        if (type->isInstrument && instrument == nullptr)
            instrument = type;
    if (instrument == nullptr) {
        error = types.isEmpty() ? "the bundle offers no plug-in: " + bundle.getFullPathName().toStdString()
                                : "the bundle offers no instrument: " + bundle.getFullPathName().toStdString();
        return nullptr;
    }

    std::unique_ptr<PluginHost> host(new PluginHost());
    host->description = *instrument;
    host->settings = settings;
    juce::String message;
    host->instance = format.createInstanceFromDescription(*instrument, settings.sampleRate, settings.maximumBlockSize, message);
    if (host->instance == nullptr) {
        error = "the module did not create the plug-in: " + message.toStdString();
        return nullptr;
    }
    host->playHead = std::make_unique<FixedTempoPlayHead>(settings.bpm, settings.playing, settings.sampleRate);
    host->instance->setPlayHead(host->playHead.get());
    // The thread starts before prepare but only waits, since jobDone starts true. The raw pointer
    // stays valid because the destructor joins the thread before the host goes away.
    host->audioThread = std::thread([raw = host.get()] { raw->audioLoop(); });
    return host;
}

PluginHost::~PluginHost()
{
    closeEditor();
    {
        // quitting is set under the mutex so the waiting thread's predicate sees it. The join
        // comes before releaseResources so no block is still running when the instance is released
        // and destroyed.
        const std::lock_guard lock(jobMutex);
        quitting = true;
    }
    jobChanged.notify_all();
    if (audioThread.joinable())
        audioThread.join();
    if (instance != nullptr) {
        instance->releaseResources();
        instance->setPlayHead(nullptr);
        instance.reset();
    }
}

bool PluginHost::prepare(double sampleRate, int maximumBlockSize, std::string& error)
{
    auto layout = instance->getBusesLayout();
    if (layout.outputBuses.isEmpty()) {
        error = "the plug-in has no output bus";
        return false;
    }
    for (auto& bus : layout.inputBuses)
        bus = juce::AudioChannelSet::disabled();
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::stereo();
    if (! instance->setBusesLayout(layout)) {
        error = "the plug-in refused a stereo output";
        return false;
    }
    playHead->setSampleRate(sampleRate);
    // prepareToPlay records the rate itself; recording it first would make JUCE skip a change of rate.
    instance->prepareToPlay(sampleRate, maximumBlockSize);
    preparedRate = sampleRate;
    preparedBlockSize = maximumBlockSize;
    // At least two channels even when the plug-in has fewer outputs, so every block always has a
    // left and right channel to record.
    buffer.setSize(std::max(2, instance->getTotalNumOutputChannels()), maximumBlockSize);
    if (rendered.size() != 2)
        rendered.assign(2, {});
    return true;
}

void PluginHost::release()
{
    instance->releaseResources();
}

void PluginHost::audioLoop()
{
    juce::Thread::setCurrentThreadName("korvex-host audio");
    std::unique_lock lock(jobMutex);
    for (;;) {
        jobChanged.wait(lock, [this] { return quitting || ! jobDone; });
        if (quitting)
            return;
        // The job is copied and the lock dropped so that processing runs without holding the
        // mutex, leaving the message thread free to poll jobDone.
        const auto sizes = jobBlockSizes;
        std::int64_t remaining = framesToDo;
        lock.unlock();
        // Sizes in turn, the last block cut to what is left; a job of only zero-frame blocks runs one.
        const bool anyFrames = std::any_of(sizes.begin(), sizes.end(), [](int size) { return size > 0; });
        std::size_t next = 0;
        do {
            // For example, sizes {100, 0} with 250 frames give blocks 100, 0, 100, 0, 50.
            const int frames = static_cast<int>(std::min<std::int64_t>(sizes[next], remaining));
            next = (next + 1) % sizes.size();
            processOneBlock(frames);
            remaining -= frames;
        } while (remaining > 0 && anyFrames);
        lock.lock();
        jobDone = true;
        // Wakes the message loop so runMessageLoopUntil rechecks jobDone now rather than at its
        // next wake-up.
        webview::wakeMessageLoopWait();
    }
}

void PluginHost::processOneBlock(int frames)
{
    // Shrinks to this block's length without reallocating, since prepare allocated the maximum and
    // process clamps every size to it.
    buffer.setSize(buffer.getNumChannels(), frames, false, false, true);
    buffer.clear();
    midi.clear();
    const auto start = position.load();
    playHead->setFrame(start);
    instance->processBlock(buffer, midi);

    // Starts from the stored peak, so it is a maximum across all blocks. Non-finite samples are
    // counted and kept out of the peak.
    float blockPeak = peak.load();
    std::int64_t bad = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c) {
        const float* samples = buffer.getReadPointer(c);
        for (int i = 0; i < frames; ++i) {
            if (! std::isfinite(samples[i]))
                ++bad;
            else
                blockPeak = std::max(blockPeak, std::abs(samples[i]));
        }
    }
    if (recording)
        for (std::size_t c = 0; c < rendered.size(); ++c) {
            // Rendered channel c copies buffer channel c, clamped to the buffer's last channel.
            const float* samples = buffer.getReadPointer(std::min(static_cast<int>(c), buffer.getNumChannels() - 1));
            rendered[c].insert(rendered[c].end(), samples, samples + frames);
        }
    nonFinite += bad;
    peak = blockPeak;
    // The position moves only after the block, so the next block's play head starts where this one
    // ended.
    position = start + frames;
}

bool PluginHost::process(std::int64_t frames, const std::vector<int>& blockSizes, Deadline deadline)
{
    // With no frames, the call returns at once unless a 0 block is listed. In that case a job
    // still runs, so the plug-in gets an empty processBlock.
    if (frames <= 0 && std::find(blockSizes.begin(), blockSizes.end(), 0) == blockSizes.end())
        return true;
    {
        const std::lock_guard lock(jobMutex);
        framesToDo = std::max<std::int64_t>(frames, 0);
        jobBlockSizes = blockSizes.empty() ? std::vector<int> {preparedBlockSize} : blockSizes;
        for (auto& size : jobBlockSizes)
            size = std::clamp(size, 0, preparedBlockSize);
        jobDone = false;
    }
    jobChanged.notify_all();
    // False when the deadline passes before jobDone, and the audio thread may still be processing
    // then.
    return webview::runMessageLoopUntil(
        [this] {
            const std::lock_guard lock(jobMutex);
            return jobDone;
        },
        deadline);
}

bool PluginHost::processInRealTime(std::int64_t frames, Deadline deadline)
{
    const auto started = std::chrono::steady_clock::now();
    const auto first = position.load();
    while (position.load() - first < frames) {
        // Each pass is one job of at most one prepared block, for example 1200 frames with
        // 512-frame blocks run as 512, 512, 176.
        const auto block = std::min<std::int64_t>(preparedBlockSize, frames - (position.load() - first));
        if (! process(block, {static_cast<int>(block)}, deadline))
            return false;
        // The time the frames done so far would take on a sound card: for example 1024 frames at
        // 48000 Hz are due about 21.3 ms after the start.
        const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(static_cast<double>(position.load() - first) / preparedRate));
        // A predicate that never holds makes this wait until the due time while still dispatching
        // messages.
        webview::runMessageLoopUntil([] { return false; }, std::min(due, deadline));
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return true;
}

bool PluginHost::openEditor(bool withWindow)
{
    if (editor != nullptr)
        return true;
    // Not hasEditor(): JUCE answers it for VST3 by creating a view and throwing it away.
    editor.reset(instance->createEditorIfNeeded());
    if (editor == nullptr)
        return false;
    if (withWindow) {
        editor->setName(description.name);
        // A plug-in view that can be resized gets a window the user can resize, as in a DAW.
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar
                             | juce::ComponentPeer::windowHasCloseButton
                             | (editor->isResizable() ? juce::ComponentPeer::windowIsResizable : 0));
        editor->setTopLeftPosition(40, 40);
        editor->setVisible(true);
    }
    return true;
}

void PluginHost::closeEditor()
{
    if (editor == nullptr)
        return;
    // The window is taken off the desktop before the editor is deleted.
    if (editor->isOnDesktop())
        editor->removeFromDesktop();
    editor.reset();
}

juce::MemoryBlock PluginHost::getState()
{
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    return state;
}

void PluginHost::setState(const juce::MemoryBlock& state)
{
    instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

}  // namespace korvex::host
