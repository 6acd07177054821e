#include "KImage.h"

#include <gdiplus.h>

#include <cstring>
#include <memory>

#include "KBufHGlobal.h"
#include "KException.h"
#include "KFileUtilities.h"
#include "KString.h"

namespace {

[[noreturn]] void ThrowHr(HRESULT hr, const wchar_t* function, int line)
{
    throw CKException::FromHResult(hr, K_WFILE, line, function);
}

} // namespace

void CKImage::Load(const std::wstring& path)
{
    K_FUNCTION(L"CKImage::Load");
    K_TRY {
        Destroy();
        CKFileUtilities::CheckFileExists(path);
        const HRESULT hr = CImage::Load(CKFileUtilities::GetUnicodePath(path).c_str());
        if (FAILED(hr)) {
            CKException error = CKException::FromHResult(hr, K_WFILE, __LINE__, kFunctionName_);
            error.AddEntry(KErrorText(K_ERROR_OPEN_FILE), K_ERROR_OPEN_FILE, K_WFILE, __LINE__, kFunctionName_);
            error.AddParameter(L"file", path);
            throw error;
        }
    }
    K_CATCH_RETHROW
}

void CKImage::Load(IStream* stream)
{
    K_FUNCTION(L"CKImage::Load");
    K_TRY {
        Destroy();
        const HRESULT hr = CImage::Load(stream);
        if (FAILED(hr))
            ThrowHr(hr, kFunctionName_, __LINE__);
    }
    K_CATCH_RETHROW
}

void CKImage::CopyFrom(const CKImage& other)
{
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
    if (FAILED(hr))
        ThrowHr(hr, L"CKImage::CopyFrom", __LINE__);
    Load(stream);
}

void CKImage::Create(int nWidth, int nHeight, int nBPP, DWORD dwFlags)
{
    K_FUNCTION(L"CKImage::Create");
    try {
        K_TRY {
            Destroy();
            if (!CImage::Create(nWidth, nHeight, nBPP, dwFlags))
                throw CKException(KErrorText(K_ERROR_INVALID_PARAMETER), K_ERROR_INVALID_PARAMETER, K_WFILE, __LINE__,
                                  kFunctionName_);
        }
        K_CATCH_RETHROW
    } catch (CKException& e) {
        e.AddParameter(L"nWidth", CKStringHelper::IntToString(nWidth));
        e.AddParameter(L"nHeight", CKStringHelper::IntToString(nHeight));
        e.AddParameter(L"nBPP", CKStringHelper::IntToString(nBPP));
        e.AddParameter(L"dwFlags", CKStringHelper::IntToHexString(static_cast<int>(dwFlags)));
        throw CKException(e);
    }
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
            throw CKException(KErrorText(K_ERROR_INVALID_PARAMETER), K_ERROR_INVALID_PARAMETER, K_WFILE, __LINE__,
                              kFunctionName_);
    }
    K_CATCH_RETHROW
}
