#include "KImageProcessor.h"

#include "KException.h"
#include "KString.h"

void CKImageProcessor::BoxFilterLine(BYTE* dst, const BYTE* src, int srcStep, int dstStep, int srcCount, int dstCount)
{
    if (srcCount <= 0 || dstCount <= 0)
        return;
    const double ratio = static_cast<double>(dstCount) / static_cast<double>(srcCount);
    double position = 0.0;
    unsigned int sums[4] = {0, 0, 0, 0};
    unsigned int count = 0;
    int current = 0;
    BYTE* out = dst;
    auto flush = [&] {
        for (int c = 0; c < 4; ++c)
            out[c] = static_cast<BYTE>(count ? sums[c] / count : 0);
    };
    for (int i = 0; i < srcCount; ++i) {
        const BYTE* pixel = src + static_cast<ptrdiff_t>(i) * srcStep;
        int target = static_cast<int>(position);
        if (target > dstCount - 1)
            target = dstCount - 1;
        if (target != current) {
            flush();
            out += dstStep;
            sums[0] = sums[1] = sums[2] = sums[3] = 0;
            count = 0;
            current = target;
        }
        for (int c = 0; c < 4; ++c)
            sums[c] += pixel[c];
        ++count;
        position += ratio;
    }
    flush();
}

void CKImageProcessor::ResizeImage(CKImage& out, CKImage& in, const SIZE& size)
{
    K_FUNCTION(L"CKImageProcessor::ResizeImage");
    K_TRY {
        out.Create(size, in.GetBPP(), in.GetBPP() == 32 ? CImage::createAlphaChannel : 0);
        if (in.GetWidth() >= out.GetWidth() && in.GetHeight() >= out.GetHeight()) {
            if (in.GetWidth() == out.GetWidth() && in.GetHeight() == out.GetHeight()) {
                out.CopyFrom(in);
                return;
            }
            HDC dc = out.GetDC();
            BOOL ok = FALSE;
            if (dc) {
                SetStretchBltMode(dc, HALFTONE);
                ok = in.Draw(dc, 0, 0, out.GetWidth(), out.GetHeight(), 0, 0, in.GetWidth(), in.GetHeight());
                out.ReleaseDC();
            }
            // A failed draw leaves a blank picture: that is an error, not a thumbnail.
            if (!ok)
                K_THROW(K_ERROR_INVALID_PARAMETER);
            return;
        }
        in.Stretch(out);
    }
    K_CATCH_RETHROW
}

void CKImageProcessor::ResizeImageWithQuality(CKImage& out, CKImage& in, const SIZE& size)
{
    K_FUNCTION(L"CKImageProcessor::ResizeImageWithQuality");
    K_TRY {
        if (in.GetBPP() != 32) {
            ResizeImage(out, in, size);
            return;
        }
        out.Create(size, 32, CImage::createAlphaChannel);
        const int inW = in.GetWidth(), inH = in.GetHeight();
        const int outW = out.GetWidth(), outH = out.GetHeight();
        if (inW < outW || inH < outH) {
            in.Stretch(out);
            return;
        }
        if (inW == outW && inH == outH) {
            out.CopyFrom(in);
            return;
        }
        // A side that keeps its length is stretched, not filtered.
        CKImage temp;
        temp.Create(outW, inH, 32, CImage::createAlphaChannel);
        BYTE* inBits = static_cast<BYTE*>(in.GetBits());
        BYTE* tempBits = static_cast<BYTE*>(temp.GetBits());
        BYTE* outBits = static_cast<BYTE*>(out.GetBits());
        if (outW < inW) {
            for (int r = 0; r < inH; ++r)
                BoxFilterLine(tempBits + r * temp.GetPitch(), inBits + r * in.GetPitch(), 4, 4, inW, outW);
        } else {
            in.Stretch(temp);
        }
        if (outH < inH) {
            for (int c = 0; c < outW; ++c)
                BoxFilterLine(outBits + 4 * c, tempBits + 4 * c, temp.GetPitch(), out.GetPitch(), inH, outH);
        } else {
            temp.Stretch(out);
        }
    }
    K_CATCH_DETAILS_LAST({L"imgIn.GetWidth()", CKStringHelper::IntToString(in.GetWidth())},
                         {L"imgIn.GetHeight()", CKStringHelper::IntToString(in.GetHeight())})
}
