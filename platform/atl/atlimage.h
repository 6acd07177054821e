// CImage: a GDI DIB section, decoded from and encoded to files and streams through GDI+.
// GDI+ is started on first use and shut down when the last image object goes.
#pragma once
#include <windows.h>
#include <objidl.h>

class CImage {
public:
    static const DWORD createAlphaChannel = 0x01;

    CImage() noexcept;
    virtual ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    // A zero-filled DIB section; bottom-up, as GDI makes them by default.
    BOOL Create(int width, int height, int bpp, DWORD flags = 0) noexcept;
    void Destroy() noexcept;
    HRESULT Load(LPCWSTR path) noexcept;
    HRESULT Load(IStream* stream) noexcept;
    // format: a GDI+ image format (ImageFormatPNG, ...); GUID_NULL chooses by the file's extension.
    HRESULT Save(IStream* stream, REFGUID format) const noexcept;
    HRESULT Save(LPCWSTR path, REFGUID format = GUID_NULL) const noexcept;

    // A memory DC with the bitmap selected; GetDC and ReleaseDC pair up, and nest.
    HDC GetDC() const noexcept;
    void ReleaseDC() const noexcept;
    // Copies (StretchBlt, SRCCOPY) or, for an image with alpha channel, alpha-blends.
    BOOL Draw(HDC dest, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
              int srcHeight) const noexcept;
    BOOL Draw(HDC dest, const RECT& destRect) const noexcept;

    bool IsNull() const noexcept { return m_bitmap == nullptr; }
    bool IsDIBSection() const noexcept { return m_isDIBSection; }
    bool HasAlphaChannel() const noexcept { return m_hasAlpha; }
    int GetWidth() const noexcept { return m_width; }
    int GetHeight() const noexcept { return m_height; }
    int GetBPP() const noexcept { return m_bpp; }
    // Address of the top row; rows are bits + row * pitch (pitch negative for bottom-up DIBs).
    void* GetBits() noexcept { return m_bits; }
    const void* GetBits() const noexcept { return m_bits; }
    int GetPitch() const noexcept { return m_pitch; }
    operator HBITMAP() const noexcept { return m_bitmap; }

    UINT GetMaxColorTableEntries() const noexcept;
    void GetColorTable(UINT first, UINT count, RGBQUAD* colors) const noexcept;
    void SetColorTable(UINT first, UINT count, const RGBQUAD* colors) noexcept;

private:
    bool CreateDib(int width, int height, int bpp, bool alpha, const RGBQUAD* colors, UINT colorCount) noexcept;
    HRESULT LoadFromGdiplus(void* gdiplusBitmap) noexcept;

    HBITMAP m_bitmap = nullptr;
    void* m_bits = nullptr;
    int m_pitch = 0;
    int m_width = 0;
    int m_height = 0;
    int m_bpp = 0;
    bool m_hasAlpha = false;
    bool m_isDIBSection = false;
    mutable HDC m_dc = nullptr;
    mutable HGDIOBJ m_oldBitmap = nullptr;
    mutable int m_dcCount = 0;
};
