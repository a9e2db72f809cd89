#pragma once
// The two number types of the kernels written once for values and for
// derivatives: double (values only) and ovrix::ADscalar (value and first
// derivatives).  valueOf gives the value of either; entryOf<N> reads an
// ADscalar input in the number type N of an evaluation (its value for
// double, the scalar itself for ADscalar), by reference, without copying.

#include "ovrix/AD.h"

inline double valueOf(double v) { return v; }
inline double valueOf(const ovrix::ADscalar& v) { return v.value; }

template <class N>
const N& entryOf(const ovrix::ADscalar& s);
template <>
inline const double& entryOf<double>(const ovrix::ADscalar& s)
{
    return s.value;
}
template <>
inline const ovrix::ADscalar& entryOf<ovrix::ADscalar>(const ovrix::ADscalar& s)
{
    return s;
}
