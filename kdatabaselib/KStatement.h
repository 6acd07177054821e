// A prepared statement: owns its engine statement, so it is moved, never copied.
#pragma once
#include <memory>
#include <string>

#include "KStatementImpl.h"

class CKStatement {
public:
    CKStatement(CKStatementImpl* impl, const std::wstring& sql);
    CKStatement(CKStatement&& other) noexcept;
    CKStatement& operator=(CKStatement&& other) noexcept;
    CKStatement(const CKStatement&) = delete;
    CKStatement& operator=(const CKStatement&) = delete;
    virtual ~CKStatement();

    // Deletes the implementation, which finalizes the engine statement.
    void Clear();
    CKStatementImpl* GetImpl() const { return m_impl.get(); }
    const std::wstring& GetSQL() const { return m_sql; }

private:
    std::unique_ptr<CKStatementImpl> m_impl;
    std::wstring m_sql;
};
