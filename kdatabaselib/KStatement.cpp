/*
 * Holds a prepared statement's implementation together with its SQL text; a move hands both over,
 * and Clear drops only the implementation, so GetSQL still answers afterwards.
 */
#include "KStatement.h"

#include "KException.h"

CKStatement::CKStatement(CKStatementImpl* impl, const std::wstring& sql) : m_impl(impl), m_sql(sql) {}

CKStatement::CKStatement(CKStatement&& other) noexcept : m_impl(std::move(other.m_impl)), m_sql(std::move(other.m_sql))
{
}

CKStatement& CKStatement::operator=(CKStatement&& other) noexcept
{
    // Without this check a self-move would clear the statement.
    if (this != &other) {
        Clear();
        m_impl = std::move(other.m_impl);
        m_sql = std::move(other.m_sql);
    }
    return *this;
}

CKStatement::~CKStatement()
{
    K_FUNCTION(L"CKStatement::~CKStatement");
    K_TRY {
        Clear();
    }
    K_CATCH_LOG
}

void CKStatement::Clear()
{
    m_impl.reset();
}
