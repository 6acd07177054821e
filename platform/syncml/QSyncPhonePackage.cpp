#include "QSyncPhonePackage.h"

#include <cstdint>

namespace {

constexpr unsigned char kVersion = 1;
constexpr size_t kHeader = 5;
constexpr size_t kSectionHeader = 8;
constexpr uint32_t kMetadataSection = 0;
constexpr uint32_t kTextSection = 1;

uint32_t ReadInt(const SyncMLBytes& bytes, size_t offset)
{
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

void WriteInt(SyncMLBytes& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<unsigned char>(value >> shift));
}

} // namespace

bool CQSyncPhonePackage::Read(const SyncMLBytes& package, SyncMLBytes& metadata, std::wstring& text)
{
    metadata.clear();
    text.clear();
    if (package.size() < kHeader + kSectionHeader || package[0] != kVersion)
        return false;
    const int32_t count = static_cast<int32_t>(ReadInt(package, 1));
    if (count < 1)
        return false;
    size_t offset = kHeader;
    for (int32_t i = 0; i < count; ++i) {
        if (package.size() - offset < kSectionHeader)
            return false;
        const int32_t size = static_cast<int32_t>(ReadInt(package, offset + 4));
        offset += kSectionHeader;
        if (size < 0 || package.size() - offset < static_cast<size_t>(size))
            return false;
        const unsigned char* first = package.data() + offset;
        if (i == 0) {
            metadata.assign(first, first + size);
        } else if (size > 1) {
            size_t start = 0;
            if (first[0] == 0xFF && first[1] == 0xFE)
                start = 2;
            text.clear();
            for (size_t at = start; at + 1 < static_cast<size_t>(size); at += 2)
                text += static_cast<wchar_t>(first[at] | (first[at + 1] << 8));
        }
        offset += static_cast<size_t>(size);
    }
    return true;
}

SyncMLBytes CQSyncPhonePackage::Write(const SyncMLBytes& metadata, const std::wstring& text)
{
    SyncMLBytes package;
    package.reserve(kHeader + 2 * kSectionHeader + metadata.size() + 2 * text.size());
    package.push_back(kVersion);
    WriteInt(package, text.empty() ? 1 : 2);
    WriteInt(package, kMetadataSection);
    WriteInt(package, static_cast<uint32_t>(metadata.size()));
    package.insert(package.end(), metadata.begin(), metadata.end());
    if (!text.empty()) {
        WriteInt(package, kTextSection);
        WriteInt(package, static_cast<uint32_t>(2 * text.size()));
        for (wchar_t c : text) {
            package.push_back(static_cast<unsigned char>(c & 0xFF));
            package.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
        }
    }
    return package;
}
