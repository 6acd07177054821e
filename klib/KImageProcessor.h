// Resizing of one image into another of an exact size: GDI stretching, and for 32-bit images
// a two-pass box filter over every channel, alpha included.
#pragma once
#include "KImage.h"

class CKImageProcessor {
public:
    static void ResizeImageWithQuality(CKImage& out, CKImage& in, const SIZE& size);
    static void ResizeImage(CKImage& out, CKImage& in, const SIZE& size);
    // Maps srcCount 4-byte pixels (srcStep bytes apart) onto dstCount pixels (dstStep bytes
    // apart), dstCount <= srcCount, each target the truncated average of the pixels it covers.
    static void BoxFilterLine(BYTE* dst, const BYTE* src, int srcStep, int dstStep, int srcCount, int dstCount);
};
