// Opening the page's addresses in the user's browser: only web and mail addresses, each handed over as
// one argument, never read by a shell.

#include "BrowserFixture.h"

#include <webview/DefaultBrowser.h>

#include <thread>

namespace korvex::test {

// The accepted set includes an uppercase scheme, so the scheme check ignores case as far as these
// cases show; a trailing query and fragment and an explicit port are also accepted.
TEST(DefaultBrowser, OpensOnlyWebAndMailAddresses)
{
    for (const char* address : {"https://example.com/a?b=c#d", "http://localhost:8080/", "HTTPS://EXAMPLE.COM", "mailto:someone@example.com"})
        EXPECT_TRUE(webview::isOpenableAddress(address)) << address;
    // The refusals cover empty text, non-web schemes, text starting with a dash that a program
    // could take for an option, a plain path, and web addresses carrying a newline or a DEL
    // control byte.
    for (const char* address : {"", "file:///etc/passwd", "javascript:alert(1)", "--help", "-e https://x", "/usr/bin/xterm", "ftp://x",
                                "https://example.com/\nrm -rf ~", "https://example.com/\x7f", "smb://host/share"})
        EXPECT_FALSE(webview::isOpenableAddress(address)) << address;
}

TEST(DefaultBrowser, HandsTheAddressOverAsOneArgumentThatNoShellReads)
{
    TemporaryFolder folder;
    // The opener is a shell script given as the program to run, so the test can see exactly which
    // arguments arrive.
    const auto opener = folder.get() / "opener";
    const auto received = folder.get() / "received";
    const auto injected = folder.get() / "injected";
    // Records its arguments, one per line, exactly as it got them.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << received.string() << ".tmp'\nmv '" << received.string() << ".tmp' '"
                          << received.string() << "'\n";
    // Read, write and execute for the owner alone is enough for the spawn to run the script.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);

    // The address combines both forms of command substitution, a semicolon with ${IFS} as a space,
    // single and double quotes, & and |, so any shell reading it would create the injected file or
    // split the argument.
    const std::string address = "https://example.com/$(touch " + injected.string() + ")`touch " + injected.string() + "`;touch${IFS}"
                              + injected.string() + " 'quoted' \"double\" a&b|c";
    ASSERT_TRUE(webview::openInDefaultBrowser(address, opener.c_str()));

    // The opener runs detached: wait for its record.
    for (int i = 0; i < 500 && ! std::filesystem::exists(received); ++i)
        std::this_thread::sleep_for(10ms);
    // The script writes to a temporary name and moves it into place, so once the received file
    // exists it is complete; the wait above gives up after 500 × 10 ms, or 5 s.
    std::ifstream file(received);
    std::string count, argument;
    std::getline(file, count);
    std::getline(file, argument);
    // A count of 1 shows the address arrived as one argument despite its spaces.
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, address);
    EXPECT_FALSE(std::filesystem::exists(injected));
}

TEST(DefaultBrowser, RefusesWithoutStartingAnything)
{
    TemporaryFolder folder;
    const auto opener = folder.get() / "opener";
    const auto ran = folder.get() / "ran";
    std::ofstream(opener) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // Refusal must come before any spawn: had the script run, its marker file would exist.
    EXPECT_FALSE(webview::openInDefaultBrowser("file:///etc/passwd", opener.c_str()));
    // This gives an opener that runs detached 200 ms to leave its mark if one had been started.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(std::filesystem::exists(ran));
}

}  // namespace korvex::test
