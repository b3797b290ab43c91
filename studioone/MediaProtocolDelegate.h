#pragma once

// Asset purchase and download for the host's media protocol: for a URL "korvex-asset://<asset ID>" it
// buys the asset with the user's credits (or obtains it again when it was bought before) through the
// service's credit-ledger API, and opens the download the answer points to. The user's access token
// comes from the credential store. Nothing is remembered between loads.
//
// Any thread but the audio thread and the message thread: every call blocks for the network round trips
// (and the keyring's, never for an unlock prompt), on the host's loading thread.

#include "PurchaseAnswer.h"

#include <vst3/MediaProtocolDelegate.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>

namespace korvex {

class MediaProtocolDelegate : public juce::MediaProtocolDelegate {
public:
    // The service the product talks to.
    static constexpr std::string_view productionApiBaseUrl = "https://api.korvex.com";

    MediaProtocolDelegate() = default;
    // Tests only: the same against another service address (a loopback server).
    explicit MediaProtocolDelegate(std::string apiBaseUrl);

    // "korvex-asset"
    juce::String getProtocolName() override;
    // The downloaded file, or null when the purchase or the download failed. A purchase request that got
    // no answer and a download that could not be opened are logged as warnings; a refused purchase is not.
    std::unique_ptr<juce::InputStream> createInputStream(const juce::String& url) override;

private:
    std::string apiBaseUrl {productionApiBaseUrl};
};

// ------------------------------------------------------------------------------------------------
// Details, public for tests.

inline constexpr std::string_view assetProtocolName = "korvex-asset";
inline constexpr std::string_view purchasePath =
    "/twirp/korvex.api.credit_ledger.v1.CreditLedgerService/PurchaseOrDownloadAsset";
inline constexpr std::string_view purchaseFailedWarning = "Send purchase request failed with code ";
inline constexpr std::string_view downloadFailedWarning = "Media file download failed to open input stream to download URL";

// The asset ID of url: what follows the first "korvex-asset://" (in any letter case), without the "/"
// at its end; empty when the prefix is missing.
std::string assetIdFromUrl(std::string_view url);

// The purchase request's header lines, in the order they are sent, each ending in CR LF.
std::string purchaseHeaderLines(std::string_view accessToken, std::string_view userAgent);

// The stored sign-in credentials' "access_token", or "" when there are none, they are unreadable or
// their keyring is locked (it is never unlocked from here: no prompt on the host's thread).
std::string storedAccessToken();

}  // namespace korvex
