#pragma once

// Captures the user's selection in the host as an MP3 file. Keeps the page told whether a capture is
// possible (following the host's selection), asks the host's mixdown service for a file in the private
// captures folder, and matches the host's completion notice to the waiting request by path.
//
// Threads: every method runs on the message thread or under the message-manager lock. The host's
// notices (a mixdown completed, the selection changed) arrive on the host's own threads and run there,
// under the lock (HostCallLock.h), so the host is only ever called back on a thread it called us on.
//
// Lives inside the extension manager. The host never gets the capturer itself: it gets two small
// reference-counted callback objects (HostCallback.h), the mixdown receiver and the selection observer,
// which forward to the capturer while it lives and do nothing after.

#include "HostCallback.h"
#include "HostInterfaces.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvex {

class StudioOneAudioCapturer {
public:
    // path is the captured file's full path (UTF-8), error is empty on success.
    using Completion = std::function<void(const std::string& path, const std::string& error)>;

    static constexpr const char* unavailableError = "Can't perform user audio mixdown with Studio One";
    static constexpr const char* failedError = "Mixdown failed";

    // Message thread. availabilityCallback receives every re-evaluation, changed or not.
    explicit StudioOneAudioCapturer(std::function<void(bool)> availabilityCallback);
    // Detaches, and disconnects the callback objects the host may still hold.
    ~StudioOneAudioCapturer();
    StudioOneAudioCapturer(const StudioOneAudioCapturer&) = delete;
    StudioOneAudioCapturer& operator=(const StudioOneAudioCapturer&) = delete;

    // Any thread; takes the message-manager lock. Takes over the reference; the previous service (if
    // different) loses our selection observer and its reference. A null service detaches.
    void attach(Steinberg::IPtr<host::IAudioMixdownService> service);
    // Message thread or under the lock. Asks the service and reports the answer to the availability
    // callback.
    void reevaluateAvailability();
    // Message thread (the page's request). Starts a capture; completion runs once, now on refusal, later on the host's notice
    // (never if the host never answers or this capturer is destroyed first).
    void requestCapture(Completion completion);

    // The attribute list passed with every availability query and mixdown request.
    Steinberg::Vst::IAttributeList* mixdownSettings() const;
    std::size_t pendingCount() const { return pending.size(); }
    // What the host is handed: the receiver of every mixdown request and the selection observer.
    host::IAudioMixdownReceiver* mixdownReceiver() const { return receiver.get(); }
    host::IHostSelectionObserver* selectionObserver() const { return observer.get(); }

    // Any thread. "captures" in the user's private temporary folder, created (replacing a file of that
    // name) when it is not a folder. Throws std::runtime_error when the private folder is unsafe.
    static std::filesystem::path capturesFolder();
    // Any thread. The bytes of the captured file of that name, or nothing when the name is not a plain
    // file name or there is no such file in the captures folder.
    static std::vector<std::uint8_t> readCapture(const std::string& fileName);

private:
    class Receiver final : public HostCallback<host::IAudioMixdownReceiver, StudioOneAudioCapturer> {
    public:
        using HostCallback::HostCallback;
        void PLUGIN_API unusedMixdownNotification() override {}
        // The host's thread, under the lock.
        void PLUGIN_API onMixdownComplete(const host::TChar* path, host::tresult result) override;
    };
    class SelectionObserver final : public HostCallback<host::IHostSelectionObserver, StudioOneAudioCapturer> {
    public:
        using HostCallback::HostCallback;
        // The host's thread, under the lock: the availability is asked again there.
        void PLUGIN_API onSelectionChanged(host::FUnknown*) override;
    };

    void complete(const std::string& path, host::tresult result);  // message thread or under the lock

    std::function<void(bool)> availabilityCallback;
    bool capturesCleared = false;
    Steinberg::IPtr<host::IAudioMixdownService> service;
    Steinberg::IPtr<Steinberg::Vst::IMessage> settingsMessage;
    std::unordered_map<std::string, Completion> pending;
    const Steinberg::IPtr<Receiver> receiver;
    const Steinberg::IPtr<SelectionObserver> observer;
};

}  // namespace korvex
