#include "KImage.h"

#include <gdiplus.h>

#include <cstring>
#include <memory>

#include "KBufHGlobal.h"
#include "KException.h"
#include "KFileUtilities.h"
#include "KString.h"

void CKImage::Load(const std::wstring& path)
{
    K_FUNCTION(L"CKImage::Load");
    K_TRY {
        Destroy();
        CKFileUtilities::CheckFileExists(path);
        const HRESULT hr = CImage::Load(CKFileUtilities::GetUnicodePath(path).c_str());
        K_THROW_IF_FAILED(hr, K_ERROR_OPEN_FILE, {L"file", path});
    }
    K_CATCH_RETHROW
}

void CKImage::Load(IStream* stream)
{
    K_FUNCTION(L"CKImage::Load");
    K_TRY {
        Destroy();
        const HRESULT hr = CImage::Load(stream);
        K_THROW_IF_FAILED(hr);
    }
    K_CATCH_RETHROW
}

void CKImage::CopyFrom(const CKImage& other)
{
    K_FUNCTION(L"CKImage::CopyFrom");
    Destroy();
    if (other.IsNull())
        return;
    if (other.IsDIBSection() && other.GetBPP() >= 24) {
        Create(other.GetWidth(), other.GetHeight(), other.GetBPP(), other.GetBPP() == 32 ? createAlphaChannel : 0);
        const int pitch = other.GetPitch();
        const size_t rowBytes = static_cast<size_t>(pitch < 0 ? -pitch : pitch);
        const BYTE* from = static_cast<const BYTE*>(other.GetBits());
        BYTE* to = static_cast<BYTE*>(GetBits());
        for (int i = 0; i < other.GetHeight(); ++i)
            memcpy(to + i * GetPitch(), from + i * pitch, rowBytes);
        return;
    }
    // Other kinds go through a PNG in memory; a failed save is an error, never a silent empty image.
    CKBufHGlobal memory;
    IStreamPtr stream = memory.DetachStream();
    HRESULT hr = other.Save(stream, Gdiplus::ImageFormatPNG);
    if (SUCCEEDED(hr)) {
        const LARGE_INTEGER start = {};
        hr = stream->Seek(start, STREAM_SEEK_SET, nullptr); // the save left the stream at its end
    }
    K_THROW_IF_FAILED(hr);
    Load(stream);
}

void CKImage::Create(int nWidth, int nHeight, int nBPP, DWORD dwFlags)
{
    K_FUNCTION(L"CKImage::Create");
    K_TRY {
        Destroy();
        K_THROW_IF(!CImage::Create(nWidth, nHeight, nBPP, dwFlags), K_ERROR_INVALID_PARAMETER);
    }
    K_CATCH_DETAILS_LAST({L"nWidth", CKStringHelper::IntToString(nWidth)},
                         {L"nHeight", CKStringHelper::IntToString(nHeight)},
                         {L"nBPP", CKStringHelper::IntToString(nBPP)},
                         {L"dwFlags", CKStringHelper::IntToHexString(static_cast<int>(dwFlags))})
}

void CKImage::Create(const SIZE& size, int nBPP, DWORD dwFlags)
{
    K_FUNCTION(L"CKImage::Create");
    K_TRY {
        Create(size.cx, size.cy, nBPP, dwFlags);
    }
    K_CATCH_RETHROW
}

void CKImage::Stretch(CKImage& dest)
{
    K_FUNCTION(L"CKImage::Stretch");
    K_TRY {
        HDC dc = dest.GetDC();
        const BOOL ok = dc ? Draw(dc, 0, 0, dest.GetWidth(), dest.GetHeight(), 0, 0, GetWidth(), GetHeight()) : FALSE;
        if (dc)
            dest.ReleaseDC();
        if (!ok)
            K_THROW(K_ERROR_INVALID_PARAMETER);
    }
    K_CATCH_RETHROW
}
