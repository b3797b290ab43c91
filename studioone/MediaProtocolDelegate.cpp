#include "MediaProtocolDelegate.h"

#include <support/CredentialStore.h>
#include <support/Logger.h>
#include <webui/UserAgent.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace korvex {

namespace {

// The entry the page keeps its sign-in credentials under.
constexpr std::string_view credentialPackage = "com.korvex.studio-one-daw-integration";
constexpr std::string_view credentialService = "studio-one-daw-integration";
constexpr std::string_view credentialUser = "default-user";

constexpr int httpOk = 200;

juce::String fromUtf8(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

struct PurchaseAnswer {
    int status = 0;
    std::string body;
};

PurchaseAnswer sendPurchaseRequest(const std::string& apiBaseUrl, const std::string& assetId)
{
    auto* request = new juce::DynamicObject();
    request->setProperty("asset_uuid", fromUtf8(assetId));
    const auto body = juce::JSON::toString(juce::var(request), true);

    // The token goes into the header and nowhere else: never into a log line, not even on failure.
    const auto headers = purchaseHeaderLines(storedAccessToken(), currentUserAgent());
    const auto url = juce::URL::createWithoutParsing(fromUtf8(apiBaseUrl + std::string(purchasePath))).withPOSTData(body);
    PurchaseAnswer answer;
    const auto stream = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inPostData)
                                                  .withExtraHeaders(fromUtf8(headers))
                                                  .withStatusCode(&answer.status));
    if (stream == nullptr) {
        logging::warn(std::string(purchaseFailedWarning) + std::to_string(answer.status));
        return answer;
    }
    answer.body = stream->readEntireStreamAsString().toStdString();
    return answer;
}

}  // namespace

MediaProtocolDelegate::MediaProtocolDelegate(std::string apiBaseUrl)
    : apiBaseUrl(std::move(apiBaseUrl))
{
}

juce::String MediaProtocolDelegate::getProtocolName()
{
    return fromUtf8(assetProtocolName);
}

std::unique_ptr<juce::InputStream> MediaProtocolDelegate::createInputStream(const juce::String& url)
{
    const auto answer = sendPurchaseRequest(apiBaseUrl, assetIdFromUrl(url.toStdString()));
    if (answer.status != httpOk)
        return nullptr;

    const auto downloadUrl = fromUtf8(downloadAddressFromAnswer(answer.body));
    std::unique_ptr<juce::InputStream> download;
    int status = 0;
    if (downloadUrl.isNotEmpty())
        download = juce::URL::createWithoutParsing(downloadUrl)
                       .createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress).withStatusCode(&status));
    // An error page is not the media: the host would store it as the asset.
    if (download != nullptr && (status < 200 || status > 299))
        download.reset();
    if (download == nullptr)
        logging::warn(downloadFailedWarning);
    return download;
}

std::string assetIdFromUrl(std::string_view url)
{
    const auto prefix = std::string(assetProtocolName) + "://";
    const auto found = std::search(url.begin(), url.end(), prefix.begin(), prefix.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (found == url.end())
        return {};
    std::string id(found + static_cast<std::ptrdiff_t>(prefix.size()), url.end());
    while (!id.empty() && id.back() == '/')
        id.pop_back();
    return id;
}

std::string purchaseHeaderLines(std::string_view accessToken, std::string_view userAgent)
{
    std::string lines;
    lines += "Content-Type: application/json\r\n";
    lines += "Authorization: Bearer " + std::string(accessToken) + "\r\n";
    lines += "User-Agent: " + std::string(userAgent) + "\r\n";
    return lines;
}

std::string storedAccessToken()
{
    // Whatever the store runs into, the request goes out with an empty token and the service answers it.
    // This runs on the host's loading thread: a locked keyring reads as no token rather than an unlock
    // prompt the host's call would wait on for as long as nobody answers it.
    CredentialError ignored;
    const auto credentials = readCredential(credentialPackage, credentialService, credentialUser, ignored, KeyringPrompt::never);
    if (credentials.empty())
        return {};
    const auto parsed = juce::JSON::parse(fromUtf8(credentials));
    const auto token = parsed.getProperty("access_token", juce::var());
    if (token.isVoid() || token.isUndefined())
        return {};
    auto text = token.toString().toStdString();
    // The token is written into a header line: a control character (a line break above all) would let
    // the stored text add header lines of its own, so such a token is not used.
    const bool usable = std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    return usable ? text : std::string();
}

}  // namespace korvex
