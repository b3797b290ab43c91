#pragma once

// One plug-in hosted the way a DAW hosts it, on JUCE's own VST3 hosting: the bundle is scanned, the
// instance is created through the module's factory, prepared with a stereo output, fed blocks with a
// play head on an audio thread of its own, and its editor is opened and closed on the message thread
// (inside a window of ours when there is a display, unattached otherwise).
//
// Threads: message thread for everything here; blocks are processed on the host's audio thread, which
// the message thread drives and waits for with its message loop running.

#include <juce_audio_processors/juce_audio_processors.h>

#include <webview/MessageLoopWait.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex::host {

using webview::Deadline;

// A play head at a fixed tempo, playing or stopped, positioned at the block being processed.
// Audio thread (the instance reads it while processing); the position is set before each block.
class FixedTempoPlayHead : public juce::AudioPlayHead {
public:
    FixedTempoPlayHead(double bpm, bool playing, double sampleRate) : bpm(bpm), playing(playing), sampleRate(sampleRate) {}

    void setFrame(std::int64_t frame) { currentFrame = frame; }
    void setSampleRate(double rate) { sampleRate = rate; }
    juce::Optional<PositionInfo> getPosition() const override;

private:
    double bpm;
    bool playing;
    double sampleRate;
    std::int64_t currentFrame = 0;
};

class PluginHost {
public:
    struct Settings {
        double sampleRate = 48000.0;  // the rate of prepareToPlay
        int maximumBlockSize = 512;   // the block size of prepareToPlay; blocks may be shorter
        double bpm = 120.0;           // the play head's tempo
        bool playing = false;         // whether the play head reports playing
    };

    // Message thread. Scans the bundle and creates its one instrument through the module's factory;
    // nullptr with error set when that fails. The instance is not prepared yet.
    static std::unique_ptr<PluginHost> load(const juce::File& bundle, const Settings& settings, std::string& error);
    ~PluginHost();

    const juce::PluginDescription& getDescription() const { return description; }
    juce::AudioPluginInstance& getInstance() { return *instance; }

    // Message thread. Stereo output, no input; prepareToPlay at the rate and maximum block size. A
    // second call with other values prepares again (the host changed its settings).
    bool prepare(double sampleRate, int maximumBlockSize, std::string& error);
    // Message thread. releaseResources.
    void release();

    // Message thread. Processes blocks of the given sizes in turn (0 is a legal block) on the audio
    // thread until `frames` more frames are done, keeping the message loop running meanwhile. The
    // output is appended to the rendered channels when recording. False when the deadline passed.
    bool process(std::int64_t frames, const std::vector<int>& blockSizes, Deadline deadline);
    // Message thread. Like process, paced so that the frames take as long as they would on a sound card.
    bool processInRealTime(std::int64_t frames, Deadline deadline);

    // The frames processed so far, the position of the next block.
    std::int64_t getPosition() const { return position.load(); }
    double getSampleRate() const { return preparedRate; }

    // What was rendered while recording, one vector per channel.
    void setRecording(bool record) { recording = record; }
    void clearRendered()
    {
        for (auto& channel : rendered)
            channel.clear();
    }
    const std::vector<std::vector<float>>& getRendered() const { return rendered; }
    // Samples that were NaN or infinite, in every block processed so far.
    std::int64_t getNonFiniteSamples() const { return nonFinite.load(); }
    float getPeak() const { return peak.load(); }

    // Message thread. Opens the plug-in's editor: in a desktop window when withWindow, else created but
    // never attached to a window (as a DAW that has not shown it yet). False when the plug-in has none.
    bool openEditor(bool withWindow);
    // Message thread. Closes the editor (the plug-in destroys its window).
    void closeEditor();
    bool hasEditor() const { return editor != nullptr; }

    // Message thread. The host's state chunk, and restoring one.
    juce::MemoryBlock getState();
    void setState(const juce::MemoryBlock& state);

    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

private:
    PluginHost() = default;
    void audioLoop();
    void processOneBlock(int frames);

    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<FixedTempoPlayHead> playHead;
    Settings settings;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;

    // Audio thread, and the message thread while the audio thread waits.
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<std::vector<float>> rendered;
    bool recording = false;
    std::atomic<std::int64_t> position {0};
    std::atomic<std::int64_t> nonFinite {0};
    std::atomic<float> peak {0.0f};

    // The message thread hands the audio thread a job and waits for it to finish.
    std::mutex jobMutex;
    std::condition_variable jobChanged;
    std::int64_t framesToDo = 0;           // guarded by jobMutex
    std::vector<int> jobBlockSizes;        // guarded by jobMutex
    bool jobDone = true;                   // guarded by jobMutex
    bool quitting = false;                 // guarded by jobMutex
    std::thread audioThread;
};

}  // namespace korvex::host
