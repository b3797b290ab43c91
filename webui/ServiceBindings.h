#pragma once

// The native services a page inside a plug-in cannot provide for itself: outbound POST requests, the
// sign-in credentials, the browser's cookies and history, opening addresses in the user's browser, the
// page's own origin, dragging text into the host, key presses for the plug-in's window, logging and the
// log export.
//
// Every callback runs on the message thread. The slow ones (the request, the credentials, the export)
// run on the editor's worker pool and queue their answer back to the message thread, where it is
// dropped when the editor is gone by then.

#include "BindingValue.h"

namespace korvex {

class IntegrationAudioProcessorEditor;

// "__proxyPostRequest__" (URL, body, form flag): the response object, or null without a connection.
BindingCallback makeProxyPostRequestBinding(IntegrationAudioProcessorEditor& editor);
// "__getAuthCredentials__": the stored credential text; rejects with the store's error text.
BindingCallback makeGetAuthCredentialsBinding(IntegrationAudioProcessorEditor& editor);
// "__storeAuthCredentials__" (credential text): null; rejects with the store's error text.
BindingCallback makeStoreAuthCredentialsBinding(IntegrationAudioProcessorEditor& editor);
// "__clearCookies__": whether all cookies of the browser's profile were deleted.
BindingCallback makeClearCookiesBinding(IntegrationAudioProcessorEditor& editor);
// "__getNavigationAvailability__": {"canGoBack": bool, "canGoForward": bool}.
BindingCallback makeGetNavigationAvailabilityBinding(IntegrationAudioProcessorEditor& editor);
// "__openInExternalBrowser__" (URL): whether the opener was started for it.
BindingCallback makeOpenInExternalBrowserBinding(IntegrationAudioProcessorEditor& editor);
// "__getBaseUrlForNativeFetch__": the page's origin, without a trailing "/".
BindingCallback makeGetBaseUrlForNativeFetchBinding(IntegrationAudioProcessorEditor& editor);
// "__performDrag__" (text, unused text): whether a drag of the text out of the window started.
BindingCallback makePerformDragBinding(IntegrationAudioProcessorEditor& editor);
// "__sendSpaceKeyEvent__", "__sendBackspaceKeyEvent__": null, the key pressed in the editor's window.
BindingCallback makeSendSpaceKeyEventBinding(IntegrationAudioProcessorEditor& editor);
BindingCallback makeSendBackspaceKeyEventBinding(IntegrationAudioProcessorEditor& editor);
// "__sendCtrlKeyEvent__" (one-byte key): null, Control then the key; rejects other keys.
BindingCallback makeSendCtrlKeyEventBinding(IntegrationAudioProcessorEditor& editor);
// "__log__" (message, level): null, the message in the process log ("warn", "error", else info).
BindingCallback makeLogBinding(IntegrationAudioProcessorEditor& editor);
// "__saveLogsToDisk__" (archive name): whether the archive was written; shown in the file manager.
BindingCallback makeSaveLogsToDiskBinding(IntegrationAudioProcessorEditor& editor);

// The one identity under which the page's credentials are kept.
inline constexpr const char* credentialPackage = "com.korvex.studio-one-daw-integration";
inline constexpr const char* credentialService = "studio-one-daw-integration";
inline constexpr const char* credentialUser = "default-user";

inline constexpr const char* invalidKeyEventKeyError = "Invalid key event key";

}  // namespace korvex
