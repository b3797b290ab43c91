// The host interfaces' IIDs, one definition each for the whole module.

#include "HostInterfaces.h"

namespace korvex::host {

DEF_CLASS_IID(IAudioMixdownService)
DEF_CLASS_IID(IUpdateCheckService)
DEF_CLASS_IID(IUrlCallbackService)
DEF_CLASS_IID(IMusicalDocumentService)
DEF_CLASS_IID(IAudioMixdownReceiver)
DEF_CLASS_IID(IHostSelectionObserver)
DEF_CLASS_IID(IUpdateCheckObserver)
DEF_CLASS_IID(IUrlCallbackHandler)
DEF_CLASS_IID(IMediaProtocolHandler)
DEF_CLASS_IID(IMediaProtocolClient)

}  // namespace korvex::host
