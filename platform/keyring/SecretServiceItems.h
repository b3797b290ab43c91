#pragma once

// Items of our own in the desktop's Secret Service (gnome-keyring, or any other provider of
// org.freedesktop.secrets), reached through libsecret over the session D-Bus. An item is named by two
// attributes, a target name and a user, under our schema "com.korvex.Credential"; its value is the
// secret's bytes exactly as given (no terminator, no encoding of our own: the service keeps them
// encrypted, and libsecret moves them over an encrypted session). Storing goes to the default
// collection and replaces the item with the same attributes, so there is one item per name.
//
// Any thread but the audio thread, several at once. Each call blocks on its own D-Bus round trips
// (libsecret runs every synchronous call in a private main context of the calling thread; the service
// serialises access itself). A locked keyring makes the desktop ask the user to unlock it, which can
// hold a call for as long as the prompt is open, so the message thread never calls these.
//
// Nothing here logs or prints; secrets stay in memory.

#include <string>
#include <string_view>

namespace korvex::keyring {

// What became of a call to the Secret Service.
struct Outcome {
    enum class Status {
        ok,        // stored, or found and read
        notFound,  // no item has this name (lookups only)
        locked,    // an item has this name, but its keyring stayed locked (the user declined, or no one
                   // could be asked because the session has no prompter)
        failed     // the service, libsecret or the bus reported an error
    };

    Status status = Status::ok;
    // notFound: notFoundCode; locked: lockedCode; failed: the error's code within its domain (GIO,
    // D-Bus or libsecret), or -1 when a call failed without saying why; ok: 0.
    int code = 0;
    // failed: the error's own text, without the D-Bus error name; empty otherwise.
    std::string message;
};

// The attributes that name one item. Both must be attribute text (isAttributeText).
struct ItemName {
    std::string_view target;  // the target name; also the item's label in keyring managers
    std::string_view user;    // the user the secret belongs to
};

// Codes of Outcome for a missing item and a locked one: libsecret's own codes for these conditions
// (SECRET_ERROR_NO_SUCH_OBJECT, SECRET_ERROR_IS_LOCKED), the latter also what the service reports
// when a store meets a locked collection.
inline constexpr int notFoundCode = 3;
inline constexpr int lockedCode = 2;

// Any thread. Whether text can be an attribute value: D-Bus carries only valid UTF-8 without NULs.
bool isAttributeText(std::string_view text) noexcept;

// Any thread but the audio thread; blocks. Stores secret as the value of the item named name in the
// default collection, replacing an item of that name. Names that are not attribute text fail
// without asking the service.
Outcome storeSecret(const ItemName& name, std::string_view secret);

// Whether a lookup may have the desktop ask the user to unlock a locked keyring.
enum class UnlockPrompt {
    allowed,  // a locked item is unlocked first when the desktop can ask the user
    never     // a locked item is reported locked at once; for threads that must not wait for a person
};

// Any thread but the audio thread; blocks. Reads the value of the item named name into secret, which
// is left empty unless the outcome is ok.
Outcome lookupSecret(const ItemName& name, std::string& secret, UnlockPrompt prompt = UnlockPrompt::allowed);

}  // namespace korvex::keyring
