// The user agent: the template's three "%" filled in turn, and the operating system it names.

#include <webui/UserAgent.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace korvex::test {

TEST(UserAgent, NamesVersionSystemAndHost)
{
    EXPECT_EQ(buildUserAgent("1.1.1", "Windows 11", "Studio One"), "Korvex DAW Integration/1.1.1 (Windows 11) Studio One");
    EXPECT_EQ(buildUserAgent("1.1.1", "Debian GNU/Linux 12", "Unknown"), "Korvex DAW Integration/1.1.1 (Debian GNU/Linux 12) Unknown");
    // Each step fills the first "%" of the text so far, even one an earlier step put there.
    EXPECT_EQ(buildUserAgent("1%", "a", "b"), "Korvex DAW Integration/1a (b) %");
}

TEST(UserAgent, TheSystemIsTheDistributionsNameAndVersionOrElseTheKernelRelease)
{
    const struct {
        const char* osRelease;
        const char* name;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12"},
        {"# written by hand\n\nNAME=Ubuntu\nVERSION_ID=24.04\n", "Ubuntu 24.04"},
        {"NAME='Fedora Linux'\nVERSION_ID='40'", "Fedora Linux 40"},
        {"NAME=\"A \\\"quoted\\\" \\$name\\\\\"\nVERSION_ID=\"1\"\n", "A \"quoted\" $name\\ 1"},
        // Nothing that could end a header line, or leave ASCII, reaches the text.
        {"NAME=\"Tabbed\tOS\r\"\nVERSION_ID=\"7\xC3\xA9\"\n", "TabbedOS 7"},
        // Released continuously: no version to give.
        {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux"},
        {"ID=unnamed\nVERSION_ID=3\n", "Linux 6.1.0-18-amd64"},
        {"", "Linux 6.1.0-18-amd64"},
        {"NAME=\"\"\n", "Linux 6.1.0-18-amd64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(operatingSystemName(c.osRelease, "6.1.0-18-amd64"), c.name) << c.osRelease;
    EXPECT_EQ(operatingSystemName("", ""), "Linux");
}

TEST(UserAgent, ThisProcessNamesThisMachinesDistribution)
{
    std::ifstream file("/etc/os-release", std::ios::binary);
    const std::string osRelease {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (osRelease.empty())
        GTEST_SKIP() << "no /etc/os-release";
    struct utsname system {};
    ASSERT_EQ(::uname(&system), 0);
    const std::string name = operatingSystemName(osRelease, system.release);
    EXPECT_EQ(currentOperatingSystemName(), name);
    EXPECT_NE(currentUserAgent().find("(" + name + ")"), std::string::npos) << currentUserAgent();
}

}  // namespace korvex::test
