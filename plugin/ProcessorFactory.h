#pragma once

// Builds a processor exactly as the plug-in's entry point does: a new event bus, then the extension
// manager, then the processor with the editor factory of the plug-in window, then (except in the LV2
// build) the observer that gives every new editor's web view the host-extension functions. Tools and
// tests use it to drive the same object a host gets.

#include "IntegrationAudioProcessor.h"

#include <webview/LaunchSettings.h>

#include <memory>

namespace korvex {

// Message thread. browser says how every editor of this processor starts its browser; the default is
// the system's Chromium on this host's profile (tests pass a headless one on a profile of their own).
std::unique_ptr<IntegrationAudioProcessor> createIntegrationProcessor(webview::LaunchSettings browser = {});

}  // namespace korvex
