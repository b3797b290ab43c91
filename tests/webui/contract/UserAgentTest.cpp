// The user agent: the template's three "%" filled in turn.

#include <webui/UserAgent.h>

#include <gtest/gtest.h>

namespace korvex::test {

TEST(UserAgent, NamesVersionSystemAndHost)
{
    EXPECT_EQ(buildUserAgent("1.1.1", "Windows 11", "Studio One"), "Korvex DAW Integration/1.1.1 (Windows 11) Studio One");
    EXPECT_EQ(buildUserAgent("1.1.1", "Linux", "Unknown"), "Korvex DAW Integration/1.1.1 (Linux) Unknown");
    // Each step fills the first "%" of the text so far, even one an earlier step put there.
    EXPECT_EQ(buildUserAgent("1%", "a", "b"), "Korvex DAW Integration/1a (b) %");
}

}  // namespace korvex::test
