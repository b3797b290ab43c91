/*
 * Checks two things the host bridge depends on. First, each host interface IID must be
 * byte-for-byte the ID that the VST3 SDK's FUID builds from the four 32-bit words of the GUID text
 * listed beside it. Second, text must convert between UTF-8 and the host's 16-bit characters
 * without loss. wordsOf turns the GUID text into those words, and bytesOf copies both IDs into
 * arrays so they can be compared.
 */
#include <studioone/HostInterfaces.h>
#include <studioone/HostText.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace korvex {
namespace {

// The four 32-bit words of a GUID as the host's headers write it: {l1-l2hi-l2lo-l3hi l3lo-l4}.
struct Words {
    std::uint32_t l1, l2, l3, l4;
};

// Splits the braced GUID text into the four words FUID's constructor takes. The second word joins
// the second and third groups, and the third word joins the fourth group with the first four
// digits of the last one. For example, {11111111-2222-3333-4444-555566666666} gives 0x11111111,
// 0x22223333, 0x44445555 and 0x66666666. Text that fails to fill all six fields fails the test
// with the GUID in the message, and the fields it did not fill stay 0.
Words wordsOf(const std::string& guid)
{
    unsigned l1 = 0, l2hi = 0, l2lo = 0, l3hi = 0, l3lo = 0, l4 = 0;
    EXPECT_EQ(std::sscanf(guid.c_str(), "{%8x-%4x-%4x-%4x-%4x%8x}", &l1, &l2hi, &l2lo, &l3hi, &l3lo, &l4), 6) << guid;
    return {l1, (l2hi << 16) | l2lo, (l3hi << 16) | l3lo, l4};
}

// Copies the 16 bytes of an IID into an array so EXPECT_EQ compares contents and prints both sides
// on a mismatch. The TUID parameter decays to a pointer, and comparing pointers would only compare
// addresses.
std::array<unsigned char, 16> bytesOf(const Steinberg::TUID iid)
{
    std::array<unsigned char, 16> bytes {};
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(iid[i]);
    return bytes;
}

// Every IID is the SDK's own ID for its four words, whatever layout the SDK gives it on this platform:
// the host's SDK builds its IIDs the same way and compares bytes.
TEST(HostInterfaces, IidsAreTheSdksIdsOfTheirFourWords)
{
    // Holds each FUID by reference, so every case compares the interface's own static iid object.
    const struct {
        const char* name;
        const Steinberg::FUID& iid;
        const char* guid;
    } cases[] = {
        {"IAudioMixdownService", host::IAudioMixdownService::iid, "{7E4599DC-6FB4-4344-9769-F7506EC56C75}"},
        {"IUpdateCheckService", host::IUpdateCheckService::iid, "{81810936-1074-4C36-B6AE-FF4D6B8CD6A5}"},
        {"IUrlCallbackService", host::IUrlCallbackService::iid, "{AD5377A8-859E-47A3-A899-271F2D54BA77}"},
        {"IMusicalDocumentService", host::IMusicalDocumentService::iid, "{90EC4DF8-773C-4F45-B4DD-99F102E1BAFC}"},
        {"IAudioMixdownReceiver", host::IAudioMixdownReceiver::iid, "{B10B3365-403A-42F7-9BBC-93EEF47BFAEF}"},
        {"IHostSelectionObserver", host::IHostSelectionObserver::iid, "{82C44623-1270-46A7-AD79-60A0992A2B3F}"},
        {"IUpdateCheckObserver", host::IUpdateCheckObserver::iid, "{65113624-6F2D-4866-85BD-7F4A88619151}"},
        {"IUrlCallbackHandler", host::IUrlCallbackHandler::iid, "{82949707-EBA0-4D82-9E43-FCDB23B6CFBE}"},
        {"IMediaProtocolHandler", host::IMediaProtocolHandler::iid, "{4F2526C3-955D-44BA-8D76-95FC439908EC}"},
        {"IMediaProtocolClient", host::IMediaProtocolClient::iid, "{0789753F-030B-4246-916A-DBA629E8BCCA}"},
    };
    for (const auto& c : cases) {
        const auto [l1, l2, l3, l4] = wordsOf(c.guid);
        // FUID's four-word constructor lays out the bytes the way the SDK does on the current
        // platform, so the comparison holds for either byte layout.
        const Steinberg::FUID expected(l1, l2, l3, l4);
        EXPECT_EQ(bytesOf(c.iid), bytesOf(expected)) << c.name;
    }
}

TEST(HostInterfaces, Utf16TextRoundTripsThroughUtf8)
{
    // The empty string, plain ASCII, and two strings with multi-byte UTF-8 sequences, one of which
    // is four bytes long.
    const std::string cases[] = {"", "korvex://asset/42", "C:\\Users\\J\xC3\xBCrgen\\\xE6\x97\xA5.mp3", "\xF0\x9F\x8E\xB9 keys"};
    for (const auto& text : cases) {
        const auto utf16 = toUtf16(text);
        // toUtf16 yields a std::u16string while toUtf8 takes the host's TChar pointer, so the same
        // 16-bit buffer is reinterpreted.
        EXPECT_EQ(toUtf8(reinterpret_cast<const host::TChar*>(utf16.c_str())), text);
    }
    EXPECT_EQ(toUtf16("\xF0\x9F\x8E\xB9").size(), 2u) << "a character past U+FFFF is a surrogate pair";
    // The literal is split in two because a hex escape consumes every following hex digit, and
    // \xFFb would be read as a single escape. The byte 0xFF never occurs in valid UTF-8.
    EXPECT_EQ(toUtf16("a\xFF" "b"), u"a\uFFFDb") << "an invalid byte is replaced and the next one kept";
    // A null host string yields an empty result.
    EXPECT_EQ(toUtf8(nullptr), "");
}

}  // namespace
}  // namespace korvex
