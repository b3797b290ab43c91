/*
 * Drives StudioOneAudioCapturer against a simulated mixdown service. The tests cover availability,
 * refusals and failures, the captures folder, overlapping captures, non-ASCII paths, the
 * receiver's lifetime after the capturer is gone, the mixdown settings and readCapture. The
 * fixture attaches the service with one reference of its own and starts captures whose outcomes
 * land in shared slots. service->complete(i, …) answers the i-th request the service recorded.
 */
#include "SimulatedHost.h"

#include <studioone/StudioOneAudioCapturer.h>
#include <support/UserTempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvex {
namespace {

namespace fs = std::filesystem;
using test::SimulatedMixdownService;

// The completion's path and error. The error is empty when a capture succeeds.
struct Outcome {
    std::string path;
    std::string error;
};

class AudioCapturerTest : public testing::Test {
protected:
    // Detaching first makes the capturer drop its reference and its observer before the fixture
    // releases its own.
    ~AudioCapturerTest() override
    {
        capturer.attach({});
        service->release();
    }

    void attach()
    {
        // owned() adopts the pointer without adding a reference, so the added one becomes the
        // capturer's. The initial reference from new stays for the destructor.
        service->addRef();
        capturer.attach(Steinberg::owned(static_cast<host::IAudioMixdownService*>(service)));
    }
    // Starts a capture whose outcome lands in the returned slot.
    std::shared_ptr<std::optional<Outcome>> capture()
    {
        // Shared so the completion, which can run long after capture() returns, writes into a slot
        // the test still holds. An empty optional means the capture has not completed yet.
        auto outcome = std::make_shared<std::optional<Outcome>>();
        capturer.requestCapture([outcome](const std::string& path, const std::string& error) { *outcome = Outcome {path, error}; });
        return outcome;
    }
    std::string requestedPath(std::size_t i) const
    {
        // The host-side path is stored as UTF-16 and converted back for comparison.
        return toUtf8(reinterpret_cast<const host::TChar*>(service->requests.at(i).path.c_str()));
    }

    std::vector<bool> availability;
    StudioOneAudioCapturer capturer {[this](bool available) { availability.push_back(available); }};
    SimulatedMixdownService* service = new SimulatedMixdownService;
};

TEST_F(AudioCapturerTest, WithoutAServiceCaptureIsUnavailable)
{
    // With no service attached, availability is reported as false once, and a capture completes at
    // once with unavailableError.
    capturer.reevaluateAvailability();
    EXPECT_EQ(availability, std::vector<bool> {false});
    const auto outcome = capture();
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->error, StudioOneAudioCapturer::unavailableError);
}

TEST_F(AudioCapturerTest, RefusalsAndFailuresReachTheCompletion)
{
    attach();
    service->available = false;
    // An unavailable service completes the capture synchronously, without a request.
    EXPECT_EQ((*capture())->error, StudioOneAudioCapturer::unavailableError);

    service->available = true;
    // A refused request fails at once and leaves nothing pending.
    service->requestResult = Steinberg::kResultFalse;
    EXPECT_EQ((*capture())->error, StudioOneAudioCapturer::failedError);
    EXPECT_EQ(capturer.pendingCount(), 0u);

    service->requestResult = Steinberg::kResultOk;
    const auto hostFailed = capture();
    // Request indices count only captures that reached the service. The refused one is 0, so this
    // capture is 1 and the next is 2.
    service->complete(1, true, Steinberg::kResultFalse);
    EXPECT_EQ((*hostFailed)->error, StudioOneAudioCapturer::failedError) << "a non-zero result fails even with a file";

    const auto noFile = capture();
    service->complete(2, false);
    EXPECT_EQ((*noFile)->error, StudioOneAudioCapturer::failedError) << "success without a file fails";
    EXPECT_EQ(capturer.pendingCount(), 0u);
}

TEST_F(AudioCapturerTest, FirstCaptureClearsTheFolderAndLaterOnesKeepTheirFiles)
{
    attach();
    const fs::path folder = StudioOneAudioCapturer::capturesFolder();
    // This file stands in for one left by an earlier instance. The first capture must remove it.
    std::ofstream(folder / "earlier-instance.mp3") << "old";

    const auto first = capture();
    EXPECT_FALSE(fs::exists(folder / "earlier-instance.mp3"));
    service->complete(0, true);
    const auto second = capture();
    service->complete(1, true);
    EXPECT_TRUE(fs::exists((*first)->path)) << "a later capture keeps the files of this instance";
    EXPECT_TRUE(fs::exists((*second)->path));
}

TEST_F(AudioCapturerTest, OverlappingCapturesGetTheirOwnFilesAndCompleteInAnyOrder)
{
    attach();
    const auto first = capture();
    const auto second = capture();
    ASSERT_EQ(service->requests.size(), 2u);
    EXPECT_NE(service->requests[0].path, service->requests[1].path);
    for (std::size_t i = 0; i < 2; ++i) {
        const fs::path path = requestedPath(i);
        EXPECT_EQ(path.parent_path(), StudioOneAudioCapturer::capturesFolder());
        // The name is 36 characters plus the four of ".mp3".
        EXPECT_EQ(path.filename().string().size(), 36u + 4u) << path;
        EXPECT_EQ(path.extension(), ".mp3");
        EXPECT_EQ(service->requests[i].settings, capturer.mixdownSettings());
        EXPECT_EQ(service->requests[i].receiver.get(), capturer.mixdownReceiver());
    }

    // Answering the second request first completes only it, and the first stays empty.
    service->complete(1, true);
    EXPECT_FALSE(first->has_value());
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->path, requestedPath(1));
    EXPECT_EQ((*second)->error, "");
    service->complete(0, true);
    EXPECT_EQ((*first)->path, requestedPath(0));

    // A repeated or unknown notice is ignored.
    *first = std::nullopt;
    service->complete(0, true);
    EXPECT_FALSE(first->has_value());
}

TEST_F(AudioCapturerTest, NonAsciiPathReachesTheHostAsUtf16AndIsMatched)
{
    // The test binary runs in a temporary folder whose name holds u-umlaut and a CJK character.
    attach();
    const auto outcome = capture();
    const std::u16string& hostPath = service->requests.at(0).path;
    // main creates the temporary folder under this name, and it must arrive intact in the UTF-16
    // path.
    EXPECT_NE(hostPath.find(u"J\u00FCrgen-\u65E5"), std::u16string::npos);
    service->complete(0, true);
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ((*outcome)->error, "");
    EXPECT_TRUE(fs::exists(fs::path((*outcome)->path)));
}

// The host keeps the receiver of a mixdown it still owes an answer for, and may answer after the
// capturer is gone: the answer reaches nothing, and the receiver goes with the host's last reference.
TEST(AudioCapturerLifetime, AnAnswerAfterTheCapturerIsGoneReachesNothing)
{
    auto* service = new SimulatedMixdownService;
    bool completed = false;
    {
        StudioOneAudioCapturer capturer {[](bool) {}};
        service->addRef();
        capturer.attach(Steinberg::owned(static_cast<host::IAudioMixdownService*>(service)));
        capturer.requestCapture([&](const std::string&, const std::string&) { completed = true; });
    }
    // Destroying the capturer removed its observer from the service.
    EXPECT_TRUE(service->observers.empty());
    service->complete(0, true);
    EXPECT_FALSE(completed);
    auto* receiver = service->requests.at(0).receiver.get();
    // The count goes to 2 because the host holds one reference and this call adds the other.
    EXPECT_EQ(receiver->addRef(), 2u) << "the host holds the only other reference";
    EXPECT_EQ(receiver->release(), 1u);
    // Only the reference from new is left on the service.
    EXPECT_EQ(service->count(), 1u);
    service->release();
}

TEST_F(AudioCapturerTest, MixdownSettingsAreTheDocumentedOnes)
{
    auto* settings = capturer.mixdownSettings();
    // sizeof gives bytes, 64 here, not the 32 characters.
    Steinberg::Vst::TChar text[32] = {};
    ASSERT_EQ(settings->getString("contentType", text, sizeof(text)), Steinberg::kResultOk);
    EXPECT_EQ(toUtf8(text), "audio/mpeg");
    const struct {
        const char* id;
        Steinberg::int64 value;
    } integers[] = {{"bitDepth", 16}, {"maxChannelCount", 2}, {"maxBarLength", 8}, {"snapToBars", 1}};
    for (const auto& c : integers) {
        Steinberg::int64 value = -1;
        EXPECT_EQ(settings->getInt(c.id, value), Steinberg::kResultOk) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
    }
    const struct {
        const char* id;
        double value;
    } floats[] = {{"sampleRate", 44100.0}, {"bitRate", 192000.0}};
    for (const auto& c : floats) {
        double value = -1;
        EXPECT_EQ(settings->getFloat(c.id, value), Steinberg::kResultOk) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
    }
}

TEST_F(AudioCapturerTest, ReadCaptureServesOnlyPlainNamesInTheCapturesFolder)
{
    const fs::path folder = StudioOneAudioCapturer::capturesFolder();
    std::ofstream(folder / "take.mp3", std::ios::binary) << "abc";
    std::ofstream(userTempFolder() / "secret.txt", std::ios::binary) << "secret";
    EXPECT_EQ(StudioOneAudioCapturer::readCapture("take.mp3").size(), 3u);
    // Empty, dot, parent, absolute, missing and nested names must all yield nothing, including one
    // that reaches a real file outside the folder.
    for (const char* name : {"", ".", "..", "../secret.txt", "/etc/passwd", "missing.mp3", "sub/take.mp3"})
        EXPECT_TRUE(StudioOneAudioCapturer::readCapture(name).empty()) << name;
}

TEST_F(AudioCapturerTest, AFileInPlaceOfTheCapturesFolderIsReplaced)
{
    const fs::path folder = userTempFolder() / "captures";
    fs::remove_all(folder);
    // A plain file now sits where the captures folder goes. capturesFolder() must still return a
    // directory.
    std::ofstream(folder) << "not a folder";
    EXPECT_TRUE(fs::is_directory(StudioOneAudioCapturer::capturesFolder()));
}

}  // namespace
}  // namespace korvex
