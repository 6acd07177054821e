/*
 * Holds an image as a GDI device-independent bitmap and uses GDI+ to read and write image files
 * and streams. Loading decodes through GDI+, picks a matching bitmap layout and copies the rows
 * into a new DIB section; saving copies them back into a temporary GDI+ bitmap and hands that to
 * an encoder. Drawing and colour table access go through a memory DC that is made on demand and
 * counted. GDI+ starts at the first load or save and is shut down when the last image object is
 * gone, so the GDI+ objects are kept local to the calls that use them.
 */
#include "atlimage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <gdiplus.h>

namespace {

// Process-wide GDI+ start-up, counted over the image objects that exist.
class GdiplusUsers {
public:
    static void AddImage()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        ++Count();
    }
    static void ReleaseImage()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        // The token is 0 when no image was loaded or saved, and then there is nothing to shut
        // down. Clearing it afterwards lets a later Start bring GDI+ up again.
        if (--Count() == 0 && Token()) {
            Gdiplus::GdiplusShutdown(Token());
            Token() = 0;
        }
    }
    static bool Start()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        if (Token())
            return true;
        Gdiplus::GdiplusStartupInput input;
        return Gdiplus::GdiplusStartup(&Token(), &input, nullptr) == Gdiplus::Ok;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static int& Count()
    {
        static int c = 0;
        return c;
    }
    static ULONG_PTR& Token()
    {
        static ULONG_PTR t = 0;
        return t;
    }
};

HRESULT FromStatus(Gdiplus::Status status)
{
    switch (status) {
    case Gdiplus::Ok: return S_OK;
    case Gdiplus::OutOfMemory: return E_OUTOFMEMORY;
    case Gdiplus::InvalidParameter: return E_INVALIDARG;
    case Gdiplus::FileNotFound: return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case Gdiplus::Win32Error: {
        const DWORD err = GetLastError();
        // HRESULT_FROM_WIN32(0) is S_OK, so a missing error code has to become E_FAIL or the
        // failure would look like success.
        return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    default: return E_FAIL;
    }
}

bool FindEncoder(REFGUID format, const wchar_t* extension, CLSID& clsid)
{
    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
    std::vector<BYTE> storage(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        // A given format decides alone and the extension is ignored. With GUID_NULL the extension
        // decides, and a null extension then finds no encoder.
        if (format != GUID_NULL) {
            if (codecs[i].FormatID == format) {
                clsid = codecs[i].Clsid;
                return true;
            }
            continue;
        }
        // By extension: the codec's list reads like "*.JPG;*.JPEG;*.JPE;*.JFIF".
        if (!extension || !codecs[i].FilenameExtension)
            continue;
        std::wstring list = codecs[i].FilenameExtension;
        // The extension brings its own dot, so .jpg becomes *.JPG after upper-casing, the form
        // used in the codec's list.
        std::wstring wanted = L"*" + std::wstring(extension);
        for (auto* s : {&list, &wanted})
            std::transform(s->begin(), s->end(), s->begin(), ::towupper);
        size_t pos = 0;
        // Compares whole list items. For *.JPEG in *.JPG;*.JPEG, the first item spans 0 to 5 and
        // differs, pos moves to 6, and the second item spans 6 to 12 and matches. After the last
        // item pos is one past the size, which ends the loop.
        while (pos <= list.size()) {
            size_t end = list.find(L';', pos);
            if (end == std::wstring::npos)
                end = list.size();
            if (list.compare(pos, end - pos, wanted) == 0) {
                clsid = codecs[i].Clsid;
                return true;
            }
            pos = end + 1;
        }
    }
    return false;
}

struct DeleteDC_ {
    void operator()(HDC dc) const { DeleteDC(dc); }
};

} // namespace

CImage::CImage() noexcept
{
    GdiplusUsers::AddImage();
}

CImage::~CImage()
{
    Destroy();
    GdiplusUsers::ReleaseImage();
}

// Makes a zeroed DIB section and sets the members that describe it. It overwrites m_bitmap without
// freeing it, so callers run Destroy first. On failure it returns before any member is changed.
bool CImage::CreateDib(int width, int height, int bpp, bool alpha, const RGBQUAD* colors, UINT colorCount) noexcept
{
    if (width <= 0 || height <= 0)
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    const UINT tableSize = bpp <= 8 ? (1u << bpp) : 0;
    std::vector<BYTE> storage(sizeof(BITMAPINFOHEADER) + tableSize * sizeof(RGBQUAD), 0);
    auto* info = reinterpret_cast<BITMAPINFO*>(storage.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = height; // bottom-up
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = static_cast<WORD>(bpp);
    info->bmiHeader.biCompression = BI_RGB;
    if (tableSize) {
        info->bmiHeader.biClrUsed = tableSize;
        // With 4 bits there are 16 entries in steps of 255 / 15 = 17, from 0 to 255; with 1 bit
        // there are just black and white.
        for (UINT i = 0; i < tableSize; ++i) {
            // A grey ramp until a colour table is given.
            const BYTE v = static_cast<BYTE>(i * 255 / (tableSize - 1));
            info->bmiColors[i] = {v, v, v, 0};
        }
        if (colors)
            memcpy(info->bmiColors, colors, std::min(colorCount, tableSize) * sizeof(RGBQUAD));
    }
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        return false;
    }
    // DIB rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // so 12 bytes.
    const int stride = ((width * bpp + 31) / 32) * 4;
    memset(bits, 0, static_cast<size_t>(stride) * static_cast<size_t>(height));
    m_bitmap = bitmap;
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_pitch = -stride;
    // The rows lie bottom-up in memory, so m_bits points at the last stored row, which is the top
    // of the picture, and the pitch is negative. With stride 12 and height 10, row 0 is at byte
    // 108 and row 9 at 108 - 9 * 12 = 0.
    m_bits = static_cast<BYTE*>(bits) + static_cast<size_t>(stride) * static_cast<size_t>(height - 1);
    m_hasAlpha = alpha && bpp == 32;
    m_isDIBSection = true;
    return true;
}

BOOL CImage::Create(int width, int height, int bpp, DWORD flags) noexcept
{
    Destroy();
    return CreateDib(width, height, bpp, (flags & createAlphaChannel) != 0, nullptr, 0) ? TRUE : FALSE;
}

void CImage::Destroy() noexcept
{
    // The bitmap has to leave the DC before it can be deleted, so the old one is selected back
    // first. This happens even if GetDC calls are still open, and their DC is then invalid.
    if (m_dc) {
        SelectObject(m_dc, m_oldBitmap);
        DeleteDC(m_dc);
        m_dc = nullptr;
        m_oldBitmap = nullptr;
        m_dcCount = 0;
    }
    if (m_bitmap)
        DeleteObject(m_bitmap);
    m_bitmap = nullptr;
    m_bits = nullptr;
    m_pitch = m_width = m_height = m_bpp = 0;
    m_hasAlpha = m_isDIBSection = false;
}

HRESULT CImage::LoadFromGdiplus(void* gdiplusBitmap) noexcept
{
    auto* bitmap = static_cast<Gdiplus::Bitmap*>(gdiplusBitmap);
    // GetLastStatus also resets the status: ask once.
    const Gdiplus::Status status = bitmap->GetLastStatus();
    if (status != Gdiplus::Ok)
        return FromStatus(status);
    const int width = static_cast<int>(bitmap->GetWidth());
    const int height = static_cast<int>(bitmap->GetHeight());
    const Gdiplus::PixelFormat source = bitmap->GetPixelFormat();
    Gdiplus::PixelFormat format;
    int bpp;
    bool alpha = false;
    std::vector<RGBQUAD> colors;
    // Picks the layout to store. Formats with alpha become 32-bit ARGB, indexed ones keep their
    // depth and palette, and 32-bit RGB stays as it is. The rest becomes 24-bit, so a 16-bit RGB
    // source is widened.
    if (Gdiplus::IsAlphaPixelFormat(source)) {
        format = PixelFormat32bppARGB;
        bpp = 32;
        alpha = true;
    } else if (Gdiplus::IsIndexedPixelFormat(source)) {
        format = source;
        bpp = static_cast<int>(Gdiplus::GetPixelFormatSize(source));
        const INT paletteSize = bitmap->GetPaletteSize();
        if (paletteSize > 0) {
            std::vector<BYTE> storage(static_cast<size_t>(paletteSize));
            auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(storage.data());
            if (bitmap->GetPalette(palette, paletteSize) == Gdiplus::Ok) {
                for (UINT i = 0; i < palette->Count; ++i) {
                    const Gdiplus::ARGB c = palette->Entries[i];
                    // An ARGB value has blue in its low byte, and RGBQUAD starts with blue:
                    // 0xFF102030 becomes blue 0x30, green 0x20, red 0x10.
                    colors.push_back({static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0});
                }
            }
        }
    } else if (source == PixelFormat32bppRGB) {
        format = PixelFormat32bppRGB;
        bpp = 32;
    } else {
        format = PixelFormat24bppRGB;
        bpp = 24;
    }
    Destroy();
    if (!CreateDib(width, height, bpp, alpha, colors.empty() ? nullptr : colors.data(),
                   static_cast<UINT>(colors.size())))
        return E_OUTOFMEMORY;
    Gdiplus::Rect rect(0, 0, width, height);
    Gdiplus::BitmapData data = {};
    const Gdiplus::Status locked = bitmap->LockBits(&rect, Gdiplus::ImageLockModeRead, format, &data);
    if (locked != Gdiplus::Ok) {
        Destroy();
        return FromStatus(locked);
    }
    const size_t rowBytes = static_cast<size_t>(-m_pitch);
    // Copies row by row because the two strides can differ in size and sign. The smaller row
    // length bounds each copy on both sides.
    for (int y = 0; y < height; ++y)
        memcpy(static_cast<BYTE*>(m_bits) + y * m_pitch, static_cast<const BYTE*>(data.Scan0) + y * data.Stride,
               std::min(rowBytes, static_cast<size_t>(data.Stride < 0 ? -data.Stride : data.Stride)));
    bitmap->UnlockBits(&data);
    return S_OK;
}

HRESULT CImage::Load(LPCWSTR path) noexcept
{
    if (!GdiplusUsers::Start())
        return E_FAIL;
    std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromFile(path));
    if (!bitmap)
        return E_OUTOFMEMORY;
    // FromFile can return an object even when the file could not be read, so LoadFromGdiplus
    // checks its status first. A failure found there leaves the old image in place.
    return LoadFromGdiplus(bitmap.get());
}

HRESULT CImage::Load(IStream* stream) noexcept
{
    if (!stream)
        return E_POINTER;
    if (!GdiplusUsers::Start())
        return E_FAIL;
    std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromStream(stream));
    if (!bitmap)
        return E_OUTOFMEMORY;
    return LoadFromGdiplus(bitmap.get());
}

namespace {

// A GDI+ copy of a DIB's pixels, for the encoders.
std::unique_ptr<Gdiplus::Bitmap> ToGdiplus(const CImage& image)
{
    Gdiplus::PixelFormat format;
    switch (image.GetBPP()) {
    case 32: format = image.HasAlphaChannel() ? PixelFormat32bppARGB : PixelFormat32bppRGB; break;
    case 24: format = PixelFormat24bppRGB; break;
    // A 16-bit BI_RGB bitmap stores 5 bits per colour, which is the 555 format.
    case 16: format = PixelFormat16bppRGB555; break;
    case 8: format = PixelFormat8bppIndexed; break;
    case 4: format = PixelFormat4bppIndexed; break;
    case 1: format = PixelFormat1bppIndexed; break;
    default: return nullptr;
    }
    // GDI+ objects come from GDI+'s own allocator, which answers null rather than throwing.
    std::unique_ptr<Gdiplus::Bitmap> bitmap(new Gdiplus::Bitmap(image.GetWidth(), image.GetHeight(), format));
    if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    if (image.GetBPP() <= 8) {
        const UINT count = image.GetMaxColorTableEntries();
        std::vector<RGBQUAD> colors(count);
        image.GetColorTable(0, count, colors.data());
        // ColorPalette already contains one entry, so this leaves room for one more than count.
        std::vector<BYTE> storage(sizeof(Gdiplus::ColorPalette) + count * sizeof(Gdiplus::ARGB));
        auto* palette = reinterpret_cast<Gdiplus::ColorPalette*>(storage.data());
        palette->Flags = 0;
        palette->Count = count;
        for (UINT i = 0; i < count; ++i)
            palette->Entries[i] = 0xFF000000u | (static_cast<Gdiplus::ARGB>(colors[i].rgbRed) << 16) |
                                  (static_cast<Gdiplus::ARGB>(colors[i].rgbGreen) << 8) | colors[i].rgbBlue;
        if (bitmap->SetPalette(palette) != Gdiplus::Ok)
            return nullptr;
    }
    Gdiplus::Rect rect(0, 0, image.GetWidth(), image.GetHeight());
    Gdiplus::BitmapData data = {};
    if (bitmap->LockBits(&rect, Gdiplus::ImageLockModeWrite, format, &data) != Gdiplus::Ok)
        return nullptr;
    const size_t rowBytes = static_cast<size_t>(image.GetPitch() < 0 ? -image.GetPitch() : image.GetPitch());
    for (int y = 0; y < image.GetHeight(); ++y)
        memcpy(static_cast<BYTE*>(data.Scan0) + y * data.Stride,
               static_cast<const BYTE*>(image.GetBits()) + y * image.GetPitch(),
               std::min(rowBytes, static_cast<size_t>(data.Stride < 0 ? -data.Stride : data.Stride)));
    // For a write lock, unlocking is the step that puts the pixels into the bitmap, so its failure
    // counts as a failed copy.
    if (bitmap->UnlockBits(&data) != Gdiplus::Ok)
        return nullptr;
    return bitmap;
}

} // namespace

HRESULT CImage::Save(IStream* stream, REFGUID format) const noexcept
{
    if (!stream)
        return E_POINTER;
    if (IsNull())
        return E_UNEXPECTED;
    if (!GdiplusUsers::Start())
        return E_FAIL;
    CLSID encoder;
    // A stream has no file name to choose by, so GUID_NULL as format ends in E_FAIL here.
    if (!FindEncoder(format, nullptr, encoder))
        return E_FAIL;
    std::unique_ptr<Gdiplus::Bitmap> bitmap = ToGdiplus(*this);
    if (!bitmap)
        return E_FAIL;
    return FromStatus(bitmap->Save(stream, &encoder, nullptr));
}

HRESULT CImage::Save(LPCWSTR path, REFGUID format) const noexcept
{
    if (!path)
        return E_POINTER;
    if (IsNull())
        return E_UNEXPECTED;
    if (!GdiplusUsers::Start())
        return E_FAIL;
    const wchar_t* dot = wcsrchr(path, L'.');
    CLSID encoder;
    if (!FindEncoder(format, dot, encoder))
        return E_FAIL;
    std::unique_ptr<Gdiplus::Bitmap> bitmap = ToGdiplus(*this);
    if (!bitmap)
        return E_FAIL;
    return FromStatus(bitmap->Save(path, &encoder, nullptr));
}

// A bitmap can be selected into one DC at a time, so nested calls share the same DC and raise
// m_dcCount. Each successful call needs a ReleaseDC; the last one restores the old bitmap and
// deletes the DC.
HDC CImage::GetDC() const noexcept
{
    if (!m_bitmap)
        return nullptr;
    if (!m_dc) {
        m_dc = CreateCompatibleDC(nullptr);
        if (!m_dc)
            return nullptr;
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
    }
    ++m_dcCount;
    return m_dc;
}

void CImage::ReleaseDC() const noexcept
{
    if (!m_dc || m_dcCount <= 0)
        return;
    if (--m_dcCount == 0) {
        SelectObject(m_dc, m_oldBitmap);
        DeleteDC(m_dc);
        m_dc = nullptr;
        m_oldBitmap = nullptr;
    }
}

BOOL CImage::Draw(HDC dest, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight) const noexcept
{
    if (!dest || IsNull())
        return FALSE;
    HDC source = GetDC();
    if (!source)
        return FALSE;
    BOOL ok;
    if (m_hasAlpha) {
        // The constant alpha of 0xFF adds no fading, so the alpha of each pixel alone decides.
        BLENDFUNCTION blend = {AC_SRC_OVER, 0, 0xFF, AC_SRC_ALPHA};
        ok = GdiAlphaBlend(dest, xDest, yDest, destWidth, destHeight, source, xSrc, ySrc, srcWidth, srcHeight, blend);
    } else {
        ok = StretchBlt(dest, xDest, yDest, destWidth, destHeight, source, xSrc, ySrc, srcWidth, srcHeight, SRCCOPY);
    }
    ReleaseDC();
    return ok;
}

BOOL CImage::Draw(HDC dest, const RECT& destRect) const noexcept
{
    return Draw(dest, destRect.left, destRect.top, destRect.right - destRect.left, destRect.bottom - destRect.top, 0,
                0, m_width, m_height);
}

UINT CImage::GetMaxColorTableEntries() const noexcept
{
    // 8 bits give 256 entries; deeper bitmaps and an empty image give 0.
    return m_bpp > 0 && m_bpp <= 8 ? (1u << m_bpp) : 0;
}

// Reading goes through a DC because GDI gives a DIB section's colours only while it is selected
// into one. If no DC can be had, colors is left untouched.
void CImage::GetColorTable(UINT first, UINT count, RGBQUAD* colors) const noexcept
{
    if (!colors || !GetMaxColorTableEntries())
        return;
    HDC dc = GetDC();
    if (dc) {
        GetDIBColorTable(dc, first, count, colors);
        ReleaseDC();
    }
}

void CImage::SetColorTable(UINT first, UINT count, const RGBQUAD* colors) noexcept
{
    if (!colors || !GetMaxColorTableEntries())
        return;
    // The DC is borrowed just for this call. If a caller already holds it, the count goes from 1
    // to 2 and back, and the caller's DC survives.
    HDC dc = GetDC();
    if (dc) {
        SetDIBColorTable(dc, first, count, colors);
        ReleaseDC();
    }
}
