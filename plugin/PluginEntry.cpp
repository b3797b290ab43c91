// The way in for JUCE's VST3 and LV2 wrappers: the wrapper owns and deletes what this returns.

#include "ProcessorFactory.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return korvex::createIntegrationProcessor().release();
}
