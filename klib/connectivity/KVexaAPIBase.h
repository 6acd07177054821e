// Base of the sessions that a connection root owns.
#pragma once

class CKVexaAPI;

class CKVexaAPIBase {
public:
    CKVexaAPIBase() : m_owner(nullptr) {}
    virtual ~CKVexaAPIBase() {}
    CKVexaAPIBase(const CKVexaAPIBase&) = delete;
    CKVexaAPIBase& operator=(const CKVexaAPIBase&) = delete;

protected:
    CKVexaAPI* m_owner; // not owned
};
