#pragma once

// A host play head for headless rendering: a fixed tempo, playing or stopped, positioned at the
// frame being rendered. Read on the rendering thread between blocks.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace korvex::tools {

class HostPlayHead : public juce::AudioPlayHead {
public:
    HostPlayHead(double bpm, bool playing, double sampleRate) : bpm(bpm), playing(playing), sampleRate(sampleRate) {}

    void setFrame(std::int64_t frame) { currentFrame = frame; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setIsPlaying(playing);
        info.setTimeInSamples(currentFrame);
        info.setTimeInSeconds(static_cast<double>(currentFrame) / sampleRate);
        info.setPpqPosition(static_cast<double>(currentFrame) / sampleRate * bpm / 60.0);
        return info;
    }

private:
    double bpm;
    bool playing;
    double sampleRate;
    std::int64_t currentFrame = 0;
};

}  // namespace korvex::tools
