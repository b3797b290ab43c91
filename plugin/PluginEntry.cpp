// The VST3 wrapper's way in: it owns and deletes what this returns.

#include "ProcessorFactory.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return korvex::createIntegrationProcessor().release();
}
