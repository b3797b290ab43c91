#pragma once

// Builds a processor exactly as the plug-in's entry point does: a new event bus, a new extension
// manager, and the editor factory of the plug-in window. Tools and tests use it to drive the same
// object a host gets.

#include "IntegrationAudioProcessor.h"

#include <memory>

namespace korvex {

// Message thread.
std::unique_ptr<IntegrationAudioProcessor> createIntegrationProcessor();

}  // namespace korvex
