#pragma once

#include <QString>

// Seventeen significant digits tell every double apart, negative zero included, where QCOMPARE
// on doubles would only compare them fuzzily.
inline QString Exact(double value)
{
    return QString::number(value, 'g', 17);
}
