#include "UserAgent.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvex {

std::string buildUserAgent(std::string_view version, std::string_view operatingSystem, std::string_view host)
{
    std::string text(userAgentTemplate);
    for (const auto part : {version, operatingSystem, host})
        if (const auto mark = text.find('%'); mark != std::string::npos)
            text.replace(mark, 1, part);
    return text;
}

std::string currentUserAgent()
{
    return buildUserAgent(pluginVersion, juce::SystemStats::getOperatingSystemName().toStdString(),
                          juce::PluginHostType().getHostDescription());
}

}  // namespace korvex
