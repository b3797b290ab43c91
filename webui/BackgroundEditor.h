#pragma once

// The plug-in window until the page is shown: the host may resize it, and it paints its whole area
// with the dark background colour.

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvex {

class BackgroundEditor : public juce::AudioProcessorEditor {
public:
    static inline const juce::Colour backgroundColour {18, 18, 20};

    explicit BackgroundEditor(juce::AudioProcessor& processor) : juce::AudioProcessorEditor(processor)
    {
        setResizable(true, false);
        setSize(1024, 768);
    }

    void paint(juce::Graphics& g) override { g.fillAll(backgroundColour); }
};

}  // namespace korvex
