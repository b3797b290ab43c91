// Media loads through the handler and client the factory gives the host, with the product's delegate
// talking to a loopback server that plays the asset service, and credentials in a real keyring.

#include "AssetServiceServer.h"
#include "HostStreams.h"
#include "LogFolder.h"
#include "common/VtableSlots.h"
#include "keyring/KeyringControl.h"

#include <studioone/MediaProtocolDelegate.h>
#include <support/CredentialStore.h>
#include <vst3/JuceMediaProtocolClient.h>
#include <vst3/JuceMediaProtocolHandler.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvex::test {
namespace {

// Stored in the keyring by several tests: the purchase request must carry it after "Bearer ", and
// the log read back through loggedText must never contain it.
constexpr const char* accessToken = "tok-3f9a-secret";

// Writes secret as the keyring entry the delegate reads, under a fixed service, account and user,
// replacing any earlier one. A failed ASSERT_EQ here returns from this helper only, so the calling
// test goes on.
void storeCredentials(const std::string& secret)
{
    CredentialError error;
    writeCredential("com.korvex.studio-one-daw-integration", "studio-one-daw-integration", "default-user", secret, error);
    ASSERT_EQ(error.errorKind, CredentialError::none) << error.errorMessage;
}

// Builds a fixed byte pattern so that a dropped, repeated or reordered chunk shows as a mismatch.
// Without the i / 256 term the pattern would repeat every 256 bytes, because 7 * 256 is a multiple
// of 256. Example: byte 300 is (2100 + 1) & 0xFF = 53.
std::string fileOf(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// A purchase answer with download_url nested in user_credit_spend, where the delegate looks for
// it. The address is spliced in unescaped, so it must hold no quote or backslash.
std::string answerWithDownload(const std::string& address)
{
    return R"({"user_credit_spend":{"id":"s1","download_url":")" + address + R"(","credits":3},"balance":12})";
}

// Each test gets its own server, output stream and progress recorder. Within one test they
// accumulate across loads unless reset, as AFailedPurchaseLoadsNothing does per case.
class MediaProtocolTest : public testing::Test {
protected:
    // One load of url through a new handler and client, as the host does it.
    Steinberg::tresult load(const std::u16string& url, bool withProgress = true)
    {
        // The delegate points at the loopback server's origin, so each request lands on the
        // recorded server. The handler shares ownership of it with the client it creates.
        auto* handler = new juce::JuceMediaProtocolHandler(std::make_shared<MediaProtocolDelegate>(server.origin()));
        auto* client = handler->createClient();
        // With withProgress false, loadMedia gets a null progress object and must still load.
        const auto result = client->loadMedia(url.c_str(), &output, withProgress ? &progress : nullptr);
        // Client first, then handler, as the host does. MediaProtocolObjects shows each is freed
        // at its own last release.
        client->release();
        handler->release();
        return result;
    }

    // Records every request it receives, in order, for the checks after a load.
    AssetServiceServer server;
    // Kept in the fixture rather than in load, so a test can still read them after load has
    // released the handler and client.
    MemoryOutputStream output;
    ProgressRecorder progress;
};

TEST_F(MediaProtocolTest, APurchaseStreamsTheDownloadByteForByteWithRisingProgressEndingAtOne)
{
    // The stored credential is JSON. Only its access_token reaches the Authorization header.
    storeCredentials(R"({"access_token":")" + std::string(accessToken) + R"(","refresh_token":"r"})");
    // 1300 is not a multiple of 512, so the last write is a short one.
    const auto file = fileOf(1300);
    server.serveFile(file);
    // Unlike /file/unknown, this path announces its length, so each progress fraction is bytes so
    // far over that length.
    server.answerPurchase(200, answerWithDownload(server.origin() + "/file/known"));

    ASSERT_EQ(load(u"korvex-asset://asset-42"), Steinberg::kResultOk);

    EXPECT_EQ(output.bytes, file);
    EXPECT_EQ(output.writes, 3);  // 512, 512, 276
    ASSERT_EQ(progress.fractions.size(), 3u);
    // 512 / 1300 is about 0.394 after the first chunk.
    EXPECT_FLOAT_EQ(progress.fractions[0], 512.0f / 1300.0f);
    EXPECT_LT(progress.fractions[0], progress.fractions[1]);
    // An exact compare: the last fraction is the total over itself.
    EXPECT_EQ(progress.fractions.back(), 1.0f);

    const auto requests = server.requests();
    // One purchase POST, then one GET of the address taken from the answer.
    ASSERT_EQ(requests.size(), 2u);
    const auto& purchase = requests[0];
    EXPECT_EQ(purchase.method, "POST");
    EXPECT_EQ(purchase.target, purchasePath);
    EXPECT_EQ(juce::JSON::parse(juce::String(purchase.body)).getProperty("asset_uuid", {}).toString(), "asset-42");
    EXPECT_EQ(purchase.header("Content-Type"), "application/json");
    EXPECT_EQ(purchase.header("Authorization"), "Bearer " + std::string(accessToken));
    // rfind from position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(purchase.header("User-Agent").rfind("Korvex DAW Integration/1.1.1 (", 0), 0u) << purchase.header("User-Agent");
    // headerIndex gives a header's position in the request, so these two checks fix the order of
    // the three headers.
    EXPECT_LT(purchase.headerIndex("Content-Type"), purchase.headerIndex("Authorization"));
    EXPECT_LT(purchase.headerIndex("Authorization"), purchase.headerIndex("User-Agent"));
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/file/known");
    EXPECT_EQ(loggedText().find(accessToken), std::string::npos);
}

TEST_F(MediaProtocolTest, ADownloadThatCannotTellItsLengthReportsZeroAfterEveryChunk)
{
    // 1100 bytes arrive as 512, 512 and 76 from a path that announces no length, so every fraction
    // stays 0.
    const auto file = fileOf(1100);
    server.serveFile(file);
    server.answerPurchase(200, answerWithDownload(server.origin() + "/file/unknown"));

    ASSERT_EQ(load(u"korvex-asset://a"), Steinberg::kResultOk);

    EXPECT_EQ(output.bytes, file);
    ASSERT_FALSE(progress.fractions.empty());
    for (const auto fraction : progress.fractions)
        EXPECT_EQ(fraction, 0.0f);
}

TEST_F(MediaProtocolTest, AnEmptyDownloadSucceedsWithoutWritingOrReportingProgress)
{
    // An empty body gives no chunk at all: no write and no progress call, yet the load still
    // reports kResultOk.
    server.serveFile("");
    server.answerPurchase(200, answerWithDownload(server.origin() + "/file/known"));

    EXPECT_EQ(load(u"korvex-asset://a"), Steinberg::kResultOk);
    EXPECT_EQ(output.writes, 0);
    EXPECT_TRUE(progress.fractions.empty());
}

TEST_F(MediaProtocolTest, AFailedPurchaseLoadsNothing)
{
    struct Case {
        const char* what;
        int status;
        std::string answer;
        std::string warning;  // empty: nothing may be logged
    };
    // Served at /file/known for every case, so the status 500 case fails only because of its
    // status.
    server.serveFile(fileOf(600));
    // A 500 status logs nothing. Each answer without a usable http(s) address, or whose address
    // serves nothing, logs the download-failed warning.
    const Case cases[] = {
        {"status 500", 500, answerWithDownload(server.origin() + "/file/known"), ""},
        {"no download_url", 200, R"({"user_credit_spend":{"id":"s1"}})", std::string(downloadFailedWarning)},
        {"not JSON", 200, "<html>", std::string(downloadFailedWarning)},
        {"a local file", 200, answerWithDownload("file:///etc/passwd"), std::string(downloadFailedWarning)},
        {"nothing at the address", 200, answerWithDownload(server.origin() + "/missing"), std::string(downloadFailedWarning)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only log text added after this mark is checked, so a case never sees an earlier case's
        // lines.
        const auto loggedBefore = loggedText().size();
        // Reset so that write and progress counts belong to this case alone.
        output = {};
        progress = {};
        server.answerPurchase(c.status, c.answer);

        // noMedia is the client's result for a load that gave the host nothing.
        EXPECT_EQ(load(u"korvex-asset://a"), juce::JuceMediaProtocolClient::noMedia);
        EXPECT_EQ(output.writes, 0);
        // The text this case's load added to the log.
        const auto logged = loggedText().substr(loggedBefore);
        if (c.warning.empty())
            EXPECT_EQ(logged, "");
        else
            EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    }
}

TEST_F(MediaProtocolTest, AServiceThatCannotBeReachedIsLoggedWithoutTheToken)
{
    storeCredentials(R"({"access_token":")" + std::string(accessToken) + R"("})");
    // An origin where no server of this test listens, so the purchase never gets an HTTP answer.
    auto* handler = new juce::JuceMediaProtocolHandler(std::make_shared<MediaProtocolDelegate>("http://127.0.0.1:1"));
    auto* client = handler->createClient();

    EXPECT_EQ(client->loadMedia(u"korvex-asset://a", &output, &progress), juce::JuceMediaProtocolClient::noMedia);
    client->release();
    handler->release();

    const auto logged = loggedText();
    // The purchase-failed warning followed by the status, here 0 since no answer came back.
    EXPECT_NE(logged.find(std::string(purchaseFailedWarning) + "0"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(accessToken), std::string::npos);
}

// A token with a line break would otherwise add header lines of the page's choosing to the request.
TEST_F(MediaProtocolTest, WithoutAUsableStoredTokenTheRequestCarriesAnEmptyBearer)
{
    // A 500 answer ends each load after the purchase, so the last recorded request is always that
    // purchase.
    server.answerPurchase(500, "");
    // No stored entry, text that is not JSON, JSON without access_token, and tokens holding CRLF
    // or LF.
    for (const auto* credentials : {"", "not json", R"({"user":"x"})", R"({"access_token":"t\r\nX-Injected: 1"})",
                                    R"({"access_token":"t\nX-Injected: 1"})"}) {
        SCOPED_TRACE(credentials);
        // The empty case stores nothing. Each later case overwrites the same entry.
        if (*credentials != '\0')
            storeCredentials(credentials);
        load(u"korvex-asset://a");
        // Nothing follows the space after Bearer.
        EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer ");
        // An empty answer means no X-Injected header reached the server.
        EXPECT_EQ(server.requests().back().header("X-Injected"), "");
    }
}

TEST_F(MediaProtocolTest, AWriteTheHostRefusesEndsTheLoadWithTheStreamsResult)
{
    const auto file = fileOf(2000);
    server.serveFile(file);
    server.answerPurchase(200, answerWithDownload(server.origin() + "/file/known"));
    // The first write stores 512 bytes. The second returns refusal instead of storing.
    output.refuseWrite = 2;
    // A value other than kResultOk, so the load's result shows the stream's own answer came back
    // unchanged.
    output.refusal = 42;

    EXPECT_EQ(load(u"korvex-asset://a"), 42);
    // What was written stays written.
    EXPECT_EQ(output.bytes, file.substr(0, 512));
    // Progress is reported for the stored first chunk only, not for the refused one.
    EXPECT_EQ(progress.fractions.size(), 1u);
}

TEST_F(MediaProtocolTest, ADownloadCutShortOfItsAnnouncedLengthLoadsNothing)
{
    server.serveFile(fileOf(700));
    // Per the test name, this path sends less than the length it announces.
    server.answerPurchase(200, answerWithDownload(server.origin() + "/file/short"));

    EXPECT_EQ(load(u"korvex-asset://a", false), juce::JuceMediaProtocolClient::noMedia);
}

TEST_F(MediaProtocolTest, TheAssetIdIsWhatFollowsTheSchemeInAnyCaseWithoutTrailingSlashes)
{
    // A 500 answer stops the load after the purchase, leaving only the request body to check.
    server.answerPurchase(500, "");
    load(u"KORVEX-ASSET://abc//");
    EXPECT_EQ(juce::JSON::parse(juce::String(server.requests().back().body)).getProperty("asset_uuid", {}).toString(), "abc");

    // Inner slashes stay ("a/b/" gives "a/b"), and the scheme may follow other text. Another
    // scheme, a single slash or nothing after the scheme gives "".
    const std::pair<const char*, const char*> cases[] = {
        {"korvex-asset://abc", "abc"}, {"Korvex-Asset://a/b/", "a/b"}, {"x korvex-asset://k", "k"}, {"korvex-asset://", ""},
        {"https://abc", ""}, {"korvex-asset:/abc", ""},
    };
    for (const auto& [url, id] : cases)
        EXPECT_EQ(assetIdFromUrl(url), id) << url;
}

// ------------------------------------------------------------------------------------------------
// The COM side of the handler and the client.

class RecordingDelegate : public juce::MediaProtocolDelegate {
public:
    // Holds a reference to the caller's flag and sets it on destruction, so a test sees when the
    // last shared owner lets go.
    explicit RecordingDelegate(bool& destroyed) : destroyed(destroyed) {}
    ~RecordingDelegate() override { destroyed = true; }
    juce::String getProtocolName() override { return "korvex-asset"; }
    // Records the URL it was asked for and returns the same five bytes every time, in a
    // MemoryInputStream that keeps its own copy.
    std::unique_ptr<juce::InputStream> createInputStream(const juce::String& url) override
    {
        lastUrl = url;
        return std::make_unique<juce::MemoryInputStream>("media", 5, true);
    }
    juce::String lastUrl;
    bool& destroyed;
};

TEST(PurchaseAnswer, OnlyAnHttpOrHttpsDownloadUrlStringIsOpened)
{
    const struct {
        std::string answer;
        std::string address;
    } cases[] = {
        // An integer beyond 64 bits beside it: JUCE's parser read it with signed overflow.
        {R"({"user_credit_spend":{"credits":88888888888888888888,"download_url":"https://cdn.test/a.wav"}})", "https://cdn.test/a.wav"},
        {R"({"user_credit_spend":{"download_url":"HTTP:\/\/cdn.test\/\u00e9.wav"}})", "HTTP://cdn.test/\xC3\xA9.wav"},
        {R"({"user_credit_spend":{"download_url":"http\u017f://cdn.test/a.wav"}})", ""},  // a long s is no s
        {R"({"user_credit_spend":{"download_url":"javascript:alert(1)//https://"}})", ""},
        {R"({"user_credit_spend":{"download_url":7}})", ""},
        {R"({"download_url":"https://cdn.test/a.wav","user_credit_spend":{}})", ""},
        {R"({"user_credit_spend":{"download_url":"https://cdn.test/a.wav"})", ""},  // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloadAddressFromAnswer(c.answer), c.address) << c.answer;
}

TEST(MediaProtocolObjects, AnswerOnlyTheirOwnInterfaceAndLiveUntilTheLastRelease)
{
    bool destroyed = false;
    auto delegate = std::make_shared<RecordingDelegate>(destroyed);
    auto* handler = new juce::JuceMediaProtocolHandler(delegate);
    auto* client = handler->createClient();
    void* found = nullptr;

    // A match hands back the handler itself and adds a reference, which the next release drops
    // back to 1.
    EXPECT_EQ(handler->queryInterface(host::IMediaProtocolHandler::iid, &found), Steinberg::kResultOk);
    EXPECT_EQ(found, handler);
    EXPECT_EQ(handler->release(), 1u);
    // Not even FUnknown is answered: kNotImplemented, with found cleared.
    EXPECT_EQ(handler->queryInterface(Steinberg::FUnknown::iid, &found), Steinberg::kNotImplemented);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(handler->queryInterface(host::IMediaProtocolClient::iid, &found), Steinberg::kNotImplemented);
    EXPECT_EQ(client->queryInterface(host::IMediaProtocolClient::iid, &found), Steinberg::kResultOk);
    EXPECT_EQ(client->release(), 1u);
    EXPECT_EQ(client->queryInterface(Steinberg::FUnknown::iid, &found), Steinberg::kNotImplemented);

    const auto* name = handler->getProtocolName();
    EXPECT_EQ(std::u16string(name), u"korvex-asset");
    // The same pointer on every call, so the host may keep it.
    EXPECT_EQ(handler->getProtocolName(), name);

    MemoryOutputStream output;
    // The UTF-16 URL reaches the delegate as UTF-8, é included.
    EXPECT_EQ(client->loadMedia(u"korvex-asset://\u00e9t\u00e9", &output, nullptr), Steinberg::kResultOk);
    EXPECT_EQ(output.bytes, "media");
    EXPECT_EQ(delegate->lastUrl, juce::String(juce::CharPointer_UTF8("korvex-asset://\xc3\xa9t\xc3\xa9")));

    // From here only the handler and client hold the delegate.
    delegate.reset();
    // The handler is gone at 0, but its delegate is not.
    EXPECT_EQ(handler->release(), 0u);
    EXPECT_FALSE(destroyed);  // the client shares the delegate
    // addRef and then release show the client's count is still 1.
    client->addRef();
    EXPECT_EQ(client->release(), 1u);
    // The client's last release frees it and, with it, the delegate's last owner.
    EXPECT_EQ(client->release(), 0u);
    EXPECT_TRUE(destroyed);
}

// As a host built elsewhere calls them, by slot after the three FUnknown ones: the handler's
// getProtocolName (3) and createClient (4), the client's loadMedia (3), and the host's progress object's
// setProgress (3), laid out by hand.
TEST(MediaProtocolObjects, AnswerThroughTheSlotsTheHostCalls)
{
    using Progress = HandLaid<std::vector<float>>;
    // Rows in FUnknown order (queryInterface, addRef, release), then setProgress in slot 3, each a
    // plain function taking the object first.
    static const AnySlot progressTable[] = {
        slot(+[](Progress*, const Steinberg::TUID, void** object) -> Steinberg::tresult {
            *object = nullptr;
            return Steinberg::kNoInterface;
        }),
        slot(+[](Progress*) -> Steinberg::uint32 { return 2; }),
        slot(+[](Progress*) -> Steinberg::uint32 { return 1; }),
        slot(+[](Progress* self, float fraction) -> Steinberg::tresult {
            self->state.push_back(fraction);
            return Steinberg::kResultOk;
        }),
    };
    // Built from the table and an empty vector, which the setProgress slot appends to.
    Progress progress {progressTable, {}};
    bool destroyed = false;
    auto* handler = new juce::JuceMediaProtocolHandler(std::make_shared<RecordingDelegate>(destroyed));

    EXPECT_EQ(std::u16string(callSlot<const char16_t*>(handler, 3)), u"korvex-asset");
    // Slot 4 of the handler is createClient.
    auto* client = callSlot<host::IMediaProtocolClient*>(handler, 4);
    ASSERT_NE(client, nullptr);
    MemoryOutputStream output;
    const std::u16string url = u"korvex-asset://a";
    // The stream is cast to IBStream* so the argument has the exact pointer type loadMedia takes
    // through the slot.
    EXPECT_EQ(callSlot<Steinberg::tresult>(client, 3, url.c_str(), static_cast<Steinberg::IBStream*>(&output), &progress), Steinberg::kResultOk);
    EXPECT_EQ(output.bytes, "media");
    // The delegate's five bytes fit in one chunk, so a single fraction of 5 / 5.
    EXPECT_EQ(progress.state, std::vector<float> {1.0f});
    // Slot 2 is release. The delegate dies only once both objects are released.
    EXPECT_EQ(callSlot<Steinberg::uint32>(client, 2), 0u);
    EXPECT_EQ(callSlot<Steinberg::uint32>(handler, 2), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(MediaProtocolObjects, WithoutADelegateNothingIsNamedOrLoaded)
{
    // A handler with no delegate at all.
    auto* handler = new juce::JuceMediaProtocolHandler(nullptr);
    // No delegate, so no protocol name: null rather than an empty string.
    EXPECT_EQ(handler->getProtocolName(), nullptr);
    auto* client = handler->createClient();
    MemoryOutputStream output;
    EXPECT_EQ(client->loadMedia(u"korvex-asset://a", &output, nullptr), juce::JuceMediaProtocolClient::noMedia);
    client->release();
    handler->release();
}

// Declared last: nothing in these sessions can unlock the keyring again. The host's loading thread
// must not wait for a person to answer an unlock prompt: the load goes on as without credentials.
TEST_F(MediaProtocolTest, ALockedKeyringReadsAsNoTokenWithoutAskingToUnlockIt)
{
    storeCredentials(R"({"access_token":")" + std::string(accessToken) + R"("})");
    lockDefaultCollection();
    server.answerPurchase(500, "");
    // Counted before the load, so only unlock requests sent during it are compared.
    const int unlockRequestsBefore = unlockRequestsSent();
    EXPECT_EQ(load(u"korvex-asset://a"), juce::JuceMediaProtocolClient::noMedia);
    ASSERT_FALSE(server.requests().empty());
    // A purchase is still sent, with the bearer left empty.
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer ");
    EXPECT_EQ(unlockRequestsSent(), unlockRequestsBefore);
}

}  // namespace
}  // namespace korvex::test
