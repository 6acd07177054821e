// An image (a DIB section over GDI+) whose loading, creation and copying report failures as
// CKException errors.
#pragma once
#include <atlimage.h>

#include <string>

class CKImage : public CImage {
public:
    void Load(const std::wstring& path);
    void Load(IStream* stream);
    // An independent copy of other; empty when other is.
    void CopyFrom(const CKImage& other);
    void Create(int nWidth, int nHeight, int nBPP, DWORD dwFlags);
    void Create(const SIZE& size, int nBPP, DWORD dwFlags);
    // Draws the whole image over the whole of dest.
    void Stretch(CKImage& dest);
};
