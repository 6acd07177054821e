// The engine side of a prepared statement.
#pragma once

class CKStatementImpl {
public:
    virtual ~CKStatementImpl() = default;
    // Releases the engine's statement; never throws.
    virtual void Clear() = 0;
    // Binds a copy of the bytes to the index-th "?" of the statement, 1 for the first.
    virtual void BindBLOB(const void* data, int size, int index) = 0;
};
