#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "KImageProcessor.h"
#include "KTestSupport.h"

#include <gdiplus.h>

namespace {

using Pixel = std::array<BYTE, 4>; // blue, green, red, alpha

Pixel At(CKImage& image, int x, int y)
{
    const BYTE* p = static_cast<const BYTE*>(image.GetBits()) + y * image.GetPitch() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

void Put(CKImage& image, int x, int y, const Pixel& v)
{
    BYTE* p = static_cast<BYTE*>(image.GetBits()) + y * image.GetPitch() + x * (image.GetBPP() / 8);
    for (int c = 0; c < image.GetBPP() / 8; ++c)
        p[c] = v[static_cast<size_t>(c)];
}

// A pattern that differs in every channel, alpha included.
Pixel Pattern(int x, int y)
{
    return {static_cast<BYTE>(x * 37 + y * 11), static_cast<BYTE>(x * 5 + y * 53), static_cast<BYTE>(x * y + 7),
            static_cast<BYTE>(255 - x * 3 - y)};
}

void Fill(CKImage& image, int w, int h, int bpp)
{
    image.Create(w, h, bpp, bpp == 32 ? CImage::createAlphaChannel : 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Put(image, x, y, Pattern(x, y));
}

// Which target a source index falls into, as the filter groups them.
std::vector<int> Groups(int src, int dst)
{
    std::vector<int> g(static_cast<size_t>(src));
    double position = 0;
    for (int i = 0; i < src; ++i) {
        g[static_cast<size_t>(i)] = std::min(static_cast<int>(position), dst - 1);
        position += static_cast<double>(dst) / src;
    }
    return g;
}

std::vector<BYTE> Bytes(CKImage& image)
{
    std::vector<BYTE> all;
    const int row = image.GetPitch() < 0 ? -image.GetPitch() : image.GetPitch();
    for (int y = 0; y < image.GetHeight(); ++y) {
        const BYTE* p = static_cast<const BYTE*>(image.GetBits()) + y * image.GetPitch();
        all.insert(all.end(), p, p + row);
    }
    return all;
}

} // namespace

TEST(Image, BoxFilterLine)
{
    struct Case {
        std::vector<BYTE> src; // 4 bytes a pixel
        int dstCount;
        std::vector<BYTE> dst;
    } cases[] = {
        {{10, 20, 30, 255, 11, 21, 31, 0, 100, 0, 0, 1, 0, 0, 0, 2}, 2, {10, 20, 30, 127, 50, 0, 0, 1}},
        {{1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4}, 1, {2, 2, 2, 2}},
        {{9, 8, 7, 6, 5, 4, 3, 2}, 2, {9, 8, 7, 6, 5, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> out(c.dst.size() + 4, 0xEE);
        CKImageProcessor::BoxFilterLine(out.data(), c.src.data(), 4, 4, static_cast<int>(c.src.size() / 4), c.dstCount);
        EXPECT_EQ(std::vector<BYTE>(out.begin(), out.end() - 4), c.dst);
        EXPECT_EQ(out.back(), 0xEE); // nothing written past the last target
    }
    // 10 onto 3: sources 0-3, 4-6 and 7-9.
    std::vector<BYTE> src(40);
    for (int i = 0; i < 10; ++i)
        src[static_cast<size_t>(i * 4)] = static_cast<BYTE>(i * 10);
    std::vector<BYTE> out(12, 0);
    CKImageProcessor::BoxFilterLine(out.data(), src.data(), 4, 4, 10, 3);
    EXPECT_EQ(out[0], (0 + 10 + 20 + 30) / 4);
    EXPECT_EQ(out[4], (40 + 50 + 60) / 3);
    EXPECT_EQ(out[8], (70 + 80 + 90) / 3);
    CKImageProcessor::BoxFilterLine(out.data(), src.data(), 4, 4, 0, 3); // nothing to do
}

TEST(Image, BoxFilterGivesExactPixels)
{
    struct Case {
        int inW, inH, outW, outH;
    } cases[] = {{4, 1, 2, 1}, {3, 1, 1, 1}, {10, 10, 3, 3}, {640, 480, 160, 120}, {7, 5, 7, 2}, {33, 9, 4, 9}};
    for (const Case& c : cases) {
        CKImage in;
        Fill(in, c.inW, c.inH, 32);
        const std::vector<BYTE> before = Bytes(in);
        CKImage out;
        CKImageProcessor::ResizeImageWithQuality(out, in, SIZE{c.outW, c.outH});
        ASSERT_EQ(out.GetWidth(), c.outW);
        ASSERT_EQ(out.GetHeight(), c.outH);
        EXPECT_EQ(out.GetBPP(), 32);
        EXPECT_TRUE(out.HasAlphaChannel());
        EXPECT_EQ(Bytes(in), before); // the input is left alone

        // Expected: each row averaged over its column groups (truncated), then each column over row groups.
        const std::vector<int> gx = Groups(c.inW, c.outW), gy = Groups(c.inH, c.outH);
        bool same = true;
        for (int ty = 0; ty < c.outH && same; ++ty)
            for (int tx = 0; tx < c.outW && same; ++tx)
                for (int ch = 0; ch < 4; ++ch) {
                    unsigned sum = 0, rows = 0;
                    for (int y = 0; y < c.inH; ++y) {
                        if (gy[static_cast<size_t>(y)] != ty)
                            continue;
                        unsigned rowSum = 0, n = 0;
                        for (int x = 0; x < c.inW; ++x)
                            if (gx[static_cast<size_t>(x)] == tx) {
                                rowSum += Pattern(x, y)[static_cast<size_t>(ch)];
                                ++n;
                            }
                        sum += rowSum / n;
                        ++rows;
                    }
                    const Pixel got = At(out, tx, ty);
                    if (got[static_cast<size_t>(ch)] != sum / rows) {
                        ADD_FAILURE() << c.inW << "x" << c.inH << " -> " << c.outW << "x" << c.outH << " at " << tx
                                      << "," << ty << " channel " << ch;
                        same = false;
                        break;
                    }
                }
    }
}

TEST(Image, SizesAndDepths)
{
    struct Case {
        int bpp, inW, inH, outW, outH;
    } cases[] = {
        {24, 640, 480, 160, 120}, // halftone stretch
        {24, 100, 50, 160, 120},  // enlarging: stretch
        {32, 100, 50, 160, 120},
        {32, 300, 50, 160, 120}, // wider but lower: enlarging in one direction
        {16, 64, 64, 16, 16},
        {8, 64, 64, 16, 16},
        {24, 33, 21, 33, 21}, // equal: an exact copy
        {32, 33, 21, 33, 21},
        {8, 33, 21, 33, 21},
    };
    for (const Case& c : cases) {
        CKImage in;
        Fill(in, c.inW, c.inH, c.bpp);
        CKImage out;
        CKImageProcessor::ResizeImageWithQuality(out, in, SIZE{c.outW, c.outH});
        EXPECT_EQ(out.GetWidth(), c.outW) << c.bpp;
        EXPECT_EQ(out.GetHeight(), c.outH) << c.bpp;
        EXPECT_EQ(out.GetBPP(), c.bpp);
        EXPECT_EQ(out.HasAlphaChannel(), c.bpp == 32);
        if (c.inW == c.outW && c.inH == c.outH && c.bpp >= 24) {
            EXPECT_EQ(Bytes(out), Bytes(in)) << c.bpp;
        }
        CKImage plain;
        CKImageProcessor::ResizeImage(plain, in, SIZE{c.outW, c.outH});
        EXPECT_EQ(plain.GetWidth(), c.outW);
        EXPECT_EQ(plain.GetHeight(), c.outH);
        EXPECT_EQ(plain.GetBPP(), c.bpp);
    }
}

TEST(Image, CopyCreateAndErrors)
{
    CKImage empty, copy;
    copy.CopyFrom(empty);
    EXPECT_TRUE(copy.IsNull());

    for (int bpp : {32, 24, 8}) {
        CKImage in;
        Fill(in, 13, 7, bpp);
        CKImage c;
        c.CopyFrom(in);
        EXPECT_EQ(c.GetWidth(), 13);
        EXPECT_EQ(c.GetHeight(), 7);
        EXPECT_EQ(c.GetBPP(), bpp);
        if (bpp >= 24) {
            EXPECT_EQ(Bytes(c), Bytes(in));
        }
        EXPECT_NE(c.GetBits(), in.GetBits());
    }

    CKImage bad;
    CKException e = CatchK([&] { bad.Create(0, 5, 24, 1); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{1010, 1005}));
    EXPECT_EQ(e.GetValue(L"nWidth"), L"0");
    EXPECT_EQ(e.GetValue(L"nHeight"), L"5");
    EXPECT_EQ(e.GetValue(L"nBPP"), L"24");
    EXPECT_EQ(e.GetValue(L"dwFlags"), L"1");
    EXPECT_TRUE(bad.IsNull());

    CKImage source;
    Fill(source, 4, 4, 24);
    e = CatchK([&] { source.Stretch(bad); }); // nothing to draw into
    EXPECT_EQ(KCodes(e), (std::vector<int>{1010, 1005}));
}

TEST(Image, LoadAndSave)
{
    KScratchFolder dir;
    for (int bpp : {24, 32}) {
        CKImage in;
        Fill(in, 20, 10, bpp);
        const std::wstring png = dir / L"p.png";
        ASSERT_EQ(in.Save(png.c_str(), Gdiplus::ImageFormatPNG), S_OK);
        CKImage loaded;
        loaded.Load(png);
        EXPECT_EQ(loaded.GetWidth(), 20);
        EXPECT_EQ(loaded.GetHeight(), 10);
        EXPECT_EQ(loaded.GetBPP(), bpp);
        EXPECT_EQ(Bytes(loaded), Bytes(in)) << bpp;

        // The thumbnail the one caller makes: load, resize to 160 x 120, save over the file.
        CKImage big;
        Fill(big, 320, 240, bpp);
        ASSERT_EQ(big.Save(png.c_str()), S_OK); // encoder chosen by the extension
        CKImage picture, thumbnail;
        picture.Load(png);
        CKImageProcessor::ResizeImageWithQuality(thumbnail, picture, SIZE{160, 120});
        ASSERT_EQ(thumbnail.Save(png.c_str(), Gdiplus::ImageFormatPNG), S_OK);
        CKImage check;
        check.Load(png);
        EXPECT_EQ(check.GetWidth(), 160);
        EXPECT_EQ(check.GetHeight(), 120);
    }

    CKImage image;
    CKException e = CatchK([&] { image.Load(dir / L"missing.png"); });
    EXPECT_EQ(KCodes(e), (std::vector<int>{static_cast<int>(0x80070002), 1005, 1005}));
    EXPECT_EQ(e.GetValue(L"File"), dir / L"missing.png");

    const std::wstring text = dir / L"not a picture.png";
    KWriteBytes(text, "this is text, not an image");
    e = CatchK([&] { image.Load(text); });
    ASSERT_EQ(KEntryCount(e), 3u);
    EXPECT_LT(KEntryCode(e, 0), 0);
    EXPECT_EQ(KEntryCode(e, 1), 1016);
    EXPECT_EQ(KEntryValue(e, 1, L"description"), L"Failed to open file.");
    EXPECT_EQ(e.GetValue(L"file"), text);
    EXPECT_TRUE(image.IsNull());

    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    e = CatchK([&] { image.Load(stream); });
    stream->Release();
    ASSERT_EQ(KEntryCount(e), 2u);
    EXPECT_LT(KEntryCode(e, 0), 0);
}
