#include "DefaultBrowser.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace korvex::webview {

namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}

// xdg-open as the user's search path finds it (absolute folders only; a relative entry would depend on
// the host's working folder), then the system's own.
std::string findOpener()
{
    std::vector<std::string> folders;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        for (;;) {
            const auto end = rest.find(':');
            const auto folder = rest.substr(0, end);
            if (! folder.empty() && folder.front() == '/')
                folders.emplace_back(folder);
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
    }
    folders.emplace_back("/usr/bin");
    folders.emplace_back("/usr/local/bin");
    for (const auto& folder : folders) {
        const std::string candidate = folder + "/xdg-open";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

}  // namespace

bool isOpenableAddress(std::string_view address)
{
    const bool schemeAllowed = startsWithIgnoringCase(address, "https://") || startsWithIgnoringCase(address, "http://")
                            || startsWithIgnoringCase(address, "mailto:");
    const bool hasControl = std::any_of(address.begin(), address.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    return schemeAllowed && ! hasControl;
}

bool openInDefaultBrowser(std::string_view address)
{
    const std::string opener = findOpener();
    return ! opener.empty() && openInDefaultBrowser(address, opener.c_str());
}

bool openInDefaultBrowser(std::string_view address, const char* executable)
{
    if (! isOpenableAddress(address))
        return false;

    // Everything the child needs is prepared here: between fork and exec only async-signal-safe calls.
    const std::string argument(address);
    std::array<char*, 3> argv {const_cast<char*>(executable), const_cast<char*>(argument.c_str()), nullptr};
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return false;

    // Two forks: the intermediate child exits at once (reaped here), so xdg-open belongs to init and
    // never lingers as a child of the host.
    const pid_t intermediate = ::fork();
    if (intermediate == 0) {
        ::setsid();
        const pid_t opener = ::fork();
        if (opener == 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            ::close_range(3, ~0u, 0);
            ::execve(executable, argv.data(), environ);
            ::_exit(127);
        }
        ::_exit(opener > 0 ? 0 : 1);
    }
    ::close(devNull);
    if (intermediate < 0)
        return false;
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvex::webview
