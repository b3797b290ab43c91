// Where a page's source URL is read from: the scheme alone decides between disk, network and nothing,
// and a file URL becomes exactly the path it names.

#include <webui/AudioResourceLoader.h>
#include <webui/AudioSourceUrl.h>

#include <gtest/gtest.h>

#include <string>

namespace korvex::test {

namespace {

using Kind = AudioSourceLocation::Kind;

TEST(AudioSourceUrl, TheSchemeDecidesAndAFileUrlNamesItsPath)
{
    const struct {
        std::string url;
        Kind kind;
        std::string path;
    } cases[] = {
        {"https://cdn.example/a.wav?x=1", Kind::web, ""},
        {"HTTP://127.0.0.1:8080/a.wav", Kind::web, ""},
        {"ftp://host/a.wav", Kind::unsupported, ""},
        {"http\xC5\xBF://host/a.wav", Kind::unsupported, ""},  // a long s is no s
        {" file:///tmp/a.wav", Kind::unsupported, ""},
        {"file:///tmp/My%20Samples/a.wav", Kind::localFile, "/tmp/My Samples/a.wav"},
        {"file:///tmp/raw name [1].wav", Kind::localFile, "/tmp/raw name [1].wav"},
        {"file:///a+b/c+d.wav", Kind::localFile, "/a+b/c+d.wav"},    // "+" is no space in a path
        {"file:///a%2Bb/c.wav", Kind::localFile, "/a+b/c.wav"},
        {"FILE:///tmp/a.wav", Kind::localFile, "/tmp/a.wav"},
        {"file://localhost/tmp/a.wav", Kind::localFile, "/tmp/a.wav"},
        {"file:/tmp/a.wav", Kind::localFile, "/tmp/a.wav"},
        {"file:///tmp/a.wav?v=2#start", Kind::localFile, "/tmp/a.wav"},
        {"file:///tmp/100%.wav", Kind::localFile, "/tmp/100%.wav"},
        {"file:///tmp/%FF.wav", Kind::localFile, "/tmp/\xFF.wav"},
        {"file:///tmp/a.wav%00.mp3", Kind::localFile, ""},  // no file's path holds a NUL
        {"file://server/share/a.wav", Kind::localFile, ""},   // another machine's file
        {"file:relative.wav", Kind::localFile, ""},
    };
    for (const auto& c : cases) {
        const AudioSourceLocation location = locateAudioSource(c.url);
        EXPECT_EQ(location.kind, c.kind) << c.url;
        EXPECT_EQ(location.path, c.path) << c.url;
    }
}

TEST(AudioSourceUrl, AFileUrlThatNamesNoFileHereFailsAsALocalRead)
{
    AudioSourceReader reader;
    for (const char* url : {"file:///tmp/a.wav%00", "file://server/etc/hostname"})
        EXPECT_EQ(reader.read(url).error, localAssetError) << url;
    EXPECT_TRUE(reader.read("FILE://localhost/etc/hostname").error.empty());
}

}  // namespace

}  // namespace korvex::test
