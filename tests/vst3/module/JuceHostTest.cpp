// The built bundle in JUCE's own VST3 hosting: found as an instrument, created through the module's
// factory, prepared and rendering finite audio, its state saved and restored.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace korvex::test {
namespace {

TEST(JuceHost, LoadsAndRunsTheBundleAsAnInstrument)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto bundle = std::filesystem::path(KORVEX_MODULE_FILE).parent_path().parent_path().parent_path();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.string());
    ASSERT_EQ(types.size(), 1);
    EXPECT_EQ(types[0]->name, "Korvex");
    EXPECT_TRUE(types[0]->isInstrument);
    EXPECT_EQ(types[0]->manufacturerName, "Korvex");

    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], 48000.0, 512, error);
    ASSERT_NE(instance, nullptr) << error;
    EXPECT_EQ(instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);

    instance->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
    for (int block = 0; block < 50; ++block) {
        buffer.clear();
        instance->processBlock(buffer, midi);
        midi.clear();
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int frame = 0; frame < buffer.getNumSamples(); ++frame)
                ASSERT_TRUE(std::isfinite(buffer.getSample(channel, frame)));
        // The plug-in builds its runtime on its own message thread meanwhile.
        juce::Thread::sleep(2);
    }

    juce::MemoryBlock state;
    instance->getStateInformation(state);
    instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    instance->releaseResources();
    instance.reset();
}

}  // namespace
}  // namespace korvex::test
