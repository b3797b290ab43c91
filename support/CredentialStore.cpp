/*
 * Implements the credential read and write: builds the keyring target name from the identity,
 * calls the keyring's lookup or store, and turns its outcome into a CredentialError. Both entry
 * points clear the error first, reject a name the keyring cannot carry before touching the
 * keyring, and catch any std::exception so nothing escapes their noexcept. credentialFailureText
 * turns a filled error into the text the page is given.
 */
#include "CredentialStore.h"

#include <keyring/SecretServiceItems.h>

#include <exception>
#include <optional>

namespace korvex {

namespace {

void setOwnError(CredentialError& error, std::int32_t kind, std::string_view message)
{
    error.errorKind = kind;
    error.errorMessage = message;
    error.errorCode = -1;
}

void setKeyringError(CredentialError& error, keyring::Outcome outcome)
{
    using Status = keyring::Outcome::Status;
    switch (outcome.status) {
        case Status::ok:
            // Success resets kind, message and code to none, empty and 0.
            error = {};
            return;
        case Status::notFound:
            error = {CredentialError::notFound, std::string(noCredentialMessage), outcome.code};
            return;
        case Status::locked:
            // A locked keyring counts as a general failure; only the message tells the page to
            // unlock it.
            error = {CredentialError::failed, std::string(lockedKeyringMessage), outcome.code};
            return;
        case Status::failed:
            error = {CredentialError::failed, std::move(outcome.message), outcome.code};
            // The keyring's own text is moved in first and replaced by the fallback only when it
            // is empty.
            if (error.errorMessage.empty())
                error.errorMessage = keyringFailedMessage;
            return;
    }
}

// "<package>.<service>/<user>", or nothing when the keyring cannot carry it as an attribute. The
// separators are ASCII, so a valid name also means a valid user.
std::optional<std::string> makeTargetName(std::string_view package, std::string_view service,
                                          std::string_view user)
{
    std::string name;
    // The 2 covers the '.' and '/' separators: package "a", service "b" and user "c" give "a.b/c",
    // five bytes.
    name.reserve(package.size() + service.size() + user.size() + 2);
    name.append(package).append(".").append(service).append("/").append(user);
    if (!keyring::isAttributeText(name))
        return std::nullopt;
    return name;
}

void setUnexpectedError(CredentialError& error, const std::exception& exception) noexcept
{
    // Building the message can allocate and throw; the fallback then sets only kind and code, so
    // this function still never throws.
    try {
        const std::string_view text = exception.what();
        setOwnError(error, CredentialError::failed, text.empty() ? keyringFailedMessage : text);
    } catch (...) {
        error.errorKind = CredentialError::failed;
        error.errorCode = -1;
    }
}

}  // namespace

std::string credentialFailureText(const CredentialError& error)
{
    if (error.errorKind == CredentialError::none)
        return {};
    return error.errorMessage.empty() ? std::string(keyringFailedMessage) : error.errorMessage;
}

std::string readCredential(std::string_view package, std::string_view service, std::string_view user,
                           CredentialError& error, KeyringPrompt prompt) noexcept
{
    // Cleared first so that a successful call leaves no error from an earlier use of the same
    // object.
    error = {};
    try {
        const auto targetName = makeTargetName(package, service, user);
        if (!targetName) {
            setOwnError(error, CredentialError::failed, targetNameMessage);
            return {};
        }
        std::string secret;
        const auto unlock = prompt == KeyringPrompt::allowed ? keyring::UnlockPrompt::allowed : keyring::UnlockPrompt::never;
        setKeyringError(error, keyring::lookupSecret({*targetName, user}, secret, unlock));
        return secret;
    } catch (const std::exception& exception) {
        setUnexpectedError(error, exception);
        return {};
    }
}

void writeCredential(std::string_view package, std::string_view service, std::string_view user,
                     std::string_view secret, CredentialError& error) noexcept
{
    error = {};
    try {
        const auto targetName = makeTargetName(package, service, user);
        if (!targetName) {
            setOwnError(error, CredentialError::failed, targetNameMessage);
            return;
        }
        // The name is checked before the length, so an invalid identity reports targetNameMessage
        // even with an oversized secret; a secret of exactly maxCredentialBytes (2560) still
        // passes.
        if (secret.size() > maxCredentialBytes) {
            setOwnError(error, CredentialError::secretTooLong, secretTooLongMessage);
            return;
        }
        setKeyringError(error, keyring::storeSecret({*targetName, user}, secret));
    } catch (const std::exception& exception) {
        setUnexpectedError(error, exception);
    }
}

}  // namespace korvex
