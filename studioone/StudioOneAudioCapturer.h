#pragma once

// Captures the user's selection in the host as an MP3 file. Keeps the page told whether a capture is
// possible (following the host's selection), asks the host's mixdown service for a file in the private
// captures folder, and matches the host's completion notice to the waiting request by path.
//
// Threads: every method runs on the message thread. The host's notices (onMixdownComplete,
// onSelectionChanged) may arrive on any thread; they are relayed to the message thread before they
// touch the pending map or call back towards the page.
//
// Lives inside the extension manager; its FUnknown count starts at 1 and never frees it.

#include "EmbeddedUnknown.h"
#include "HostInterfaces.h"
#include "MessageThreadRelay.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvex {

class StudioOneAudioCapturer : public EmbeddedUnknown<host::IAudioMixdownReceiver> {
public:
    // path is the captured file's full path (UTF-8), error is empty on success.
    using Completion = std::function<void(const std::string& path, const std::string& error)>;

    static constexpr const char* unavailableError = "Can't perform user audio mixdown with Studio One";
    static constexpr const char* failedError = "Mixdown failed";

    // Message thread. availabilityCallback receives every re-evaluation, changed or not.
    explicit StudioOneAudioCapturer(std::function<void(bool)> availabilityCallback);
    virtual ~StudioOneAudioCapturer();

    // Message thread. Takes over the reference; the previous service (if different) loses our
    // selection observer and its reference. A null service detaches.
    void attach(Steinberg::IPtr<host::IAudioMixdownService> service);
    // Message thread. Asks the service and reports the answer to the availability callback.
    void reevaluateAvailability();
    // Message thread. Starts a capture; completion runs once, now on refusal, later on the host's notice
    // (never if the host never answers or this capturer is destroyed first).
    void requestCapture(Completion completion);

    // The attribute list passed with every availability query and mixdown request.
    Steinberg::Vst::IAttributeList* mixdownSettings() const;
    std::size_t pendingCount() const { return pending.size(); }
    host::IHostSelectionObserver* selectionObserver() { return &observer; }

    // Any thread. "captures" in the user's private temporary folder, created (replacing a file of that
    // name) when it is not a folder. Throws std::runtime_error when the private folder is unsafe.
    static std::filesystem::path capturesFolder();
    // Any thread. The bytes of the captured file of that name, or nothing when the name is not a plain
    // file name or there is no such file in the captures folder.
    static std::vector<std::uint8_t> readCapture(const std::string& fileName);

    // host::IAudioMixdownReceiver; any thread (relayed).
    void PLUGIN_API unusedMixdownNotification() override {}
    void PLUGIN_API onMixdownComplete(const host::TChar* path, host::tresult result) override;

private:
    class SelectionObserver : public EmbeddedUnknown<host::IHostSelectionObserver> {
    public:
        explicit SelectionObserver(std::function<void()> onChange) : changed(std::move(onChange)) {}
        virtual ~SelectionObserver() = default;
        // Any thread (relayed by the owner's callback).
        void PLUGIN_API onSelectionChanged(host::FUnknown*) override { changed(); }

    private:
        std::function<void()> changed;
    };

    void complete(const std::string& path, host::tresult result);  // message thread

    std::function<void(bool)> availabilityCallback;
    bool capturesCleared = false;
    Steinberg::IPtr<host::IAudioMixdownService> service;
    Steinberg::IPtr<Steinberg::Vst::IMessage> settingsMessage;
    std::unordered_map<std::string, Completion> pending;
    SelectionObserver observer;
    MessageThreadRelay relay;  // last: queued notices die before anything they would touch
};

}  // namespace korvex
