#include "KDatabaseField.h"

#include <limits>

const double KDB_NULL_DOUBLE = std::numeric_limits<double>::infinity();
