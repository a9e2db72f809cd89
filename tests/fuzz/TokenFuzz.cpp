// Fuzz target: conversion of one token into a number, by every converter
// the readers use (keyword tokens with their checks, record tokens, the
// values of keyword = value parameter files).  The token is the whole input.
// Besides crashes it checks what the converters promise: an integer token
// that parseIntToken accepts reads the same through recordTokenToInt, and a
// real one the same through recordTokenToReal (NaN aside).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "Input/KeywordStream.h"
#include "Input/TokenConversion.h"
#include "LinearSolvers/ReadData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string token(reinterpret_cast<const char*>(data), size);
    trux_fuzz::runInput([&token] {
        for (bool allowDefault : {false, true}) {
            for (bool nonNegative : {false, true}) {
                int i = 7;
                if (parseIntToken(token, i, allowDefault, nonNegative) && token != "*" &&
                    i != recordTokenToInt(token)) {
                    std::fprintf(stderr, "parseIntToken gives %d, recordTokenToInt %d\n", i, recordTokenToInt(token));
                    std::abort();
                }
                double r = 7.0;
                if (parseRealToken(token, r, allowDefault, nonNegative) && token != "*" && !std::isnan(r)) {
                    const double again = recordTokenToReal(token);
                    if (again != r) {
                        std::fprintf(stderr, "parseRealToken gives %.17g, recordTokenToReal %.17g\n", r, again);
                        std::abort();
                    }
                }
            }
        }
        (void)ReadData::toInt(token);
        (void)ReadData::toDouble(token);
        (void)ReadData::toFloat(token);
    });
    return 0;
}
