#pragma once

// The store of the user's sign-in credentials: one secret text per identity (package, service, user),
// kept in the desktop's keyring under the target name "<package>.<service>/<user>". The page reads and
// writes its credentials through it from worker jobs, and the asset download reads the same entry to
// authorise its requests. Writing replaces the entry; there is no delete operation.
//
// Any thread but the audio thread, several at once. Each call blocks on the keyring's D-Bus round
// trips: milliseconds usually, but as long as the desktop's unlock prompt stays open when the keyring
// is locked, so callers run it on a worker and carry the CredentialError back to the message thread.
// Errors never raise: every operation fills a CredentialError. Nothing here logs; no secret is written
// anywhere but into the keyring.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// What the last credential operation ran into. All zero and empty after success.
struct CredentialError {
    static constexpr std::int32_t none = 0;
    static constexpr std::int32_t failed = 1;
    static constexpr std::int32_t notFound = 2;
    static constexpr std::int32_t secretTooLong = 10;

    // none, failed, notFound or secretTooLong.
    std::int32_t errorKind = none;
    // A text for the page: the store's own, or the keyring's or the bus's; empty when errorKind is none.
    std::string errorMessage;
    // The keyring's or the bus's error code (within libsecret's, D-Bus's or GIO's domain), -1 for errors
    // the store raises itself, 0 when errorKind is none. See the table below.
    std::int32_t errorCode = 0;
};

// Whether a read may have the desktop ask the user to unlock a locked keyring (and wait for the answer).
enum class KeyringPrompt {
    allowed,  // the page's reads, on a worker
    never     // reads on a thread that must not wait for a person (a host's loading thread)
};

// Any thread but the audio thread; blocks. The secret stored for the identity, byte for byte; empty
// (and error filled) on any error. With KeyringPrompt::never a locked keyring is reported at once.
std::string readCredential(std::string_view package, std::string_view service, std::string_view user,
                           CredentialError& error, KeyringPrompt prompt = KeyringPrompt::allowed) noexcept;

// Any thread but the audio thread; blocks. Stores secret (its bytes unchanged, at most
// maxCredentialBytes) for the identity, replacing an earlier one. On error nothing is changed.
void writeCredential(std::string_view package, std::string_view service, std::string_view user,
                     std::string_view secret, CredentialError& error) noexcept;

// Any thread. What the page is told about an operation: empty when errorKind is none; otherwise the
// error's text, or keyringFailedMessage when it carries none (an empty text would settle the page's
// call as a success).
std::string credentialFailureText(const CredentialError& error);

// ------------------------------------------------------------------------------------------------
// Details.
//
// | Condition                                         | errorKind     | errorMessage                | errorCode |
// |---------------------------------------------------|---------------|-----------------------------|-----------|
// | no entry for the identity (read)                  | notFound      | noCredentialMessage         | 3         |
// | an entry exists, its keyring stays locked (read)  | failed        | lockedKeyringMessage        | 2         |
// | identity is not UTF-8 text without NULs           | failed        | targetNameMessage           | -1        |
// | secret longer than maxCredentialBytes (write)     | secretTooLong | secretTooLongMessage        | -1        |
// | any keyring or bus failure                        | failed        | the keyring's or bus's text | its code  |
// | any failure that came without a text              | failed        | keyringFailedMessage        | its code  |
//
// 3 and 2 are libsecret's codes for a missing object and a locked one; the keyring itself reports 2
// when a write meets a locked collection ("Cannot create an item in a locked collection").

inline constexpr std::size_t maxCredentialBytes = 2560;

inline constexpr std::string_view secretTooLongMessage = "Password too long.";
inline constexpr std::string_view targetNameMessage = "Failed to create credential target name.";
inline constexpr std::string_view noCredentialMessage = "No credential is stored under this name.";
inline constexpr std::string_view keyringFailedMessage = "The keyring failed without giving a reason.";
inline constexpr std::string_view lockedKeyringMessage =
    "The keyring holding this credential is locked; unlock it and try again.";

}  // namespace korvex
