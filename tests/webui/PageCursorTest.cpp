// The page's own cursor images: only a PNG of cursor size becomes a cursor, checked before it is decoded.

#include <webui/PageCursor.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace korvex {

namespace {

juce::MemoryBlock pngOf(int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    image.clear(image.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// PNG's chunk checksum (CRC-32 of the chunk's type and data).
std::uint32_t chunkChecksum(const std::uint8_t* bytes, std::size_t size)
{
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG whose header claims a picture of 100000 pixels a side (its data is a 16 x 16 one's).
juce::MemoryBlock boastfulPng()
{
    auto png = pngOf(16, 16);
    auto* bytes = static_cast<std::uint8_t*>(png.getData());
    const auto put = [bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put(16, 100000);
    put(20, 100000);
    put(29, chunkChecksum(bytes + 12, 17));  // the header chunk: type and 13 bytes of data
    return png;
}

std::string dataUrl(const juce::MemoryBlock& bytes, const char* type = "image/png")
{
    return std::string("data:") + type + ";base64," + juce::Base64::toBase64(bytes.getData(), bytes.getSize()).toStdString();
}

}  // namespace

TEST(PageCursor, OnlyAPngOfCursorSizeBecomesACursor)
{
    struct Case {
        const char* what;
        std::string url;
        bool cursor;
    };
    const Case cases[] = {
        {"16 x 16", dataUrl(pngOf(16, 16)), true},
        {"128 x 128", dataUrl(pngOf(128, 128)), true},
        {"129 x 1", dataUrl(pngOf(129, 1)), false},
        {"a header claiming 100000 x 100000", dataUrl(boastfulPng()), false},
        {"another type", dataUrl(pngOf(16, 16), "image/jpeg"), false},
        {"not base64", "data:image/png;base64,%%%%", false},
        {"a truncated PNG", dataUrl(pngOf(16, 16)).substr(0, 40), false},
        {"an address", "https://app.korvex.invalid/cursor.png", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imageCursorForPage(c.url, 3, 5).has_value(), c.cursor) << c.what;
    // Hot spots far outside the picture are kept within it rather than refused.
    EXPECT_TRUE(imageCursorForPage(dataUrl(pngOf(16, 16)), -1e300, 1e300).has_value());
}

}  // namespace korvex
