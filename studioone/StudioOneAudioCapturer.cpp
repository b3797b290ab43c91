#include "StudioOneAudioCapturer.h"

#include "HostText.h"

#include <public.sdk/source/vst/hosting/hostclasses.h>

#include <juce_core/juce_core.h>
#include <support/Logger.h>
#include <support/UserTempFolder.h>

#include <fstream>
#include <iterator>

namespace korvex {

namespace fs = std::filesystem;

StudioOneAudioCapturer::StudioOneAudioCapturer(std::function<void(bool)> callback)
    : availabilityCallback(std::move(callback)),
      settingsMessage(Steinberg::owned(static_cast<Steinberg::Vst::IMessage*>(new Steinberg::Vst::HostMessage))),
      receiver(Steinberg::owned(new Receiver(*this))),
      observer(Steinberg::owned(new SelectionObserver(*this)))
{
    // The host reads these when it renders the mixdown; the order is the one it documents.
    auto* settings = settingsMessage->getAttributes();
    const auto contentType = toUtf16("audio/mpeg");
    settings->setString("contentType", contentType.c_str());
    settings->setInt("bitDepth", 16);
    settings->setFloat("sampleRate", 44100.0);
    settings->setFloat("bitRate", 192000.0);
    settings->setInt("maxChannelCount", 2);
    settings->setInt("maxBarLength", 8);
    settings->setInt("snapToBars", 1);
}

// The host lets go of the selection observer on the detach; a mixdown it still owes an answer for
// keeps its receiver, which from now on reaches nothing.
StudioOneAudioCapturer::~StudioOneAudioCapturer()
{
    attach({});
    receiver->disconnect();
    observer->disconnect();
}

Steinberg::Vst::IAttributeList* StudioOneAudioCapturer::mixdownSettings() const
{
    return settingsMessage->getAttributes();
}

void StudioOneAudioCapturer::attach(Steinberg::IPtr<host::IAudioMixdownService> next)
{
    runWithMessageManagerLock([this, &next] {
        // The same service again: keep ours; the extra reference is released with `next`.
        if (next.get() == service.get())
            return;
        if (service)
            service->removeSelectionObserver(observer.get());
        service = std::move(next);
        if (service)
            service->addSelectionObserver(observer.get());
    });
}

void StudioOneAudioCapturer::reevaluateAvailability()
{
    const bool available = service && service->isMixdownAvailable(mixdownSettings());
    if (availabilityCallback)
        availabilityCallback(available);
}

fs::path StudioOneAudioCapturer::capturesFolder()
{
    const fs::path folder = userTempFolder() / "captures";
    if (!fs::is_directory(fs::symlink_status(folder))) {
        std::error_code ignored;
        fs::remove(folder, ignored);
        fs::create_directory(folder);
    }
    return folder;
}

std::vector<std::uint8_t> StudioOneAudioCapturer::readCapture(const std::string& fileName)
{
    // The name comes from the page: a path of any other shape must not reach outside the folder.
    const fs::path name(fileName);
    if (fileName.empty() || name != name.filename() || fileName == "." || fileName == "..")
        return {};
    try {
        const fs::path file = capturesFolder() / name;
        if (!fs::is_regular_file(fs::symlink_status(file)))
            return {};
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    } catch (const std::exception&) {
        return {};
    }
}

void StudioOneAudioCapturer::requestCapture(Completion completion)
{
    if (!service || !service->isMixdownAvailable(mixdownSettings())) {
        completion("", unavailableError);
        return;
    }

    std::string path;
    try {
        // Files of earlier instances (and of other instances of this user) go with this instance's first
        // capture; later captures stay for the page to fetch.
        if (!capturesCleared) {
            fs::remove_all(userTempFolder() / "captures");
            capturesCleared = true;
        }
        const fs::path file = capturesFolder() / (juce::Uuid().toDashedString().toLowerCase().toStdString() + ".mp3");
        std::error_code ignored;
        fs::remove(file, ignored);
        path = file.string();
    } catch (const std::exception& exception) {
        // The page only learns that the mixdown failed; the reason goes to the log.
        logging::warn(std::string("Cannot prepare the captures folder: ") + exception.what());
        completion("", failedError);
        return;
    }

    pending.try_emplace(path, std::move(completion));
    const auto hostPath = toUtf16(path);
    if (service->requestMixdown(hostPath.c_str(), mixdownSettings(), receiver.get()) != Steinberg::kResultOk) {
        // The host may already have answered inside the call; only a request still waiting is failed here.
        if (auto found = pending.find(path); found != pending.end()) {
            auto callback = std::move(found->second);
            pending.erase(found);
            callback("", failedError);
        }
    }
}

void PLUGIN_API StudioOneAudioCapturer::Receiver::onMixdownComplete(const host::TChar* hostPath, host::tresult result)
{
    forward([path = toUtf8(hostPath), result](StudioOneAudioCapturer& capturer) { capturer.complete(path, result); });
}

void PLUGIN_API StudioOneAudioCapturer::SelectionObserver::onSelectionChanged(host::FUnknown*)
{
    forward([](StudioOneAudioCapturer& capturer) { capturer.reevaluateAvailability(); });
}

void StudioOneAudioCapturer::complete(const std::string& path, host::tresult result)
{
    const auto found = pending.find(path);
    if (found == pending.end()) {
        logging::warn("Ignoring a mixdown notice for a file that was not requested: " + path);
        return;
    }
    auto callback = std::move(found->second);
    pending.erase(found);
    std::error_code ignored;
    if (result != Steinberg::kResultOk || !fs::is_regular_file(fs::path(path), ignored))
        callback("", failedError);
    else
        callback(path, "");
}

}  // namespace korvex
