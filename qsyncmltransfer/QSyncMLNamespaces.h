// Property namespaces of the platform's items. The transfer, datastore and photo namespaces share
// one host, the TrE item metadata has a host of its own.
#pragma once

#define Q_PLATFORM_NS_HOST L"http://schemas.zelvar.com"
#define Q_TRE_NS_HOST L"http://tre.zelvar.com"

constexpr const wchar_t* TRANSFER_EVENT_NS = Q_PLATFORM_NS_HOST L"/Qfab/ns/transfer#event";
constexpr const wchar_t* TRANSFER_CONFIG_NS = Q_PLATFORM_NS_HOST L"/Qfab/ns/transfer#config";
constexpr const wchar_t* TRANSFER_ITEM_NS = Q_PLATFORM_NS_HOST L"/Qfab/ns/transfer#item";
constexpr const wchar_t* DATASTORE_NS = Q_PLATFORM_NS_HOST L"/Qfab/ns/datastore";
constexpr const wchar_t* DATASTORE_NOSTORE_NS = Q_PLATFORM_NS_HOST L"/Qfab/ns/datastore#nostore";
constexpr const wchar_t* DATASTORE_INTERNAL_NS = Q_PLATFORM_NS_HOST L"/Qfab/ns/datastore#internal";
constexpr const wchar_t* ZELVARPHOTOS_NS = Q_PLATFORM_NS_HOST L"/zelvarphotos/ns/zelvarphotos";
constexpr const wchar_t* TRE_NS = Q_TRE_NS_HOST L"/TrE";
