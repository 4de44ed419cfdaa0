// The two rate calculations and the printing of a rate: pure functions, no I/O.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace ratecalc {

// A quantity: c, t, nx or R, held in single precision.
using Quantity = float;

// Part 1: R = c / t, one single-precision division (round to nearest, ties to even).
// A zero t gives a signed infinity; 0/0 and inf/inf give the one NaN that every platform
// prints alike (see canonical_nan).
Quantity rate_part1(Quantity c, Quantity t);

// Part 2: R = -c / (t * nx). The product is exact, the quotient is rounded to a 64-bit
// significand and then to single precision, both to nearest with ties to even.
// Bit-identical on every platform; picks the fastest of the two paths below.
Quantity rate_part2(Quantity c, Quantity t, Quantity nx);

// Part 2 on integer significands only: the portable path, for any long double.
Quantity rate_part2_exact(Quantity c, Quantity t, Quantity nx);

// True where long double has a 64-bit significand (x87), so rate_part2_extended is exact.
inline constexpr bool kHasExtendedLongDouble = std::numeric_limits<long double>::digits == 64;

// Part 2 on hardware long double. Only exact where kHasExtendedLongDouble holds.
Quantity rate_part2_extended(Quantity c, Quantity t, Quantity nx);

// The NaN a result carries whatever the inputs: the x86 default NaN (sign bit set), so that
// every platform prints what glibc prints on x86-64 for 0/0.
Quantity canonical_nan();

// Longest text format_rate can produce: "-340282346638528859811704183484516925440.00".
inline constexpr std::size_t kRateTextMax = 48;

// R as "%.2f" prints it from the widened double: correctly rounded, ties to even on the exact
// binary value; "inf", "-inf", "nan", "-nan" for infinities and NaNs; "-0.00" for negative zero.
// Writes at most kRateTextMax bytes at `out` and returns the end of the text.
char* write_rate(Quantity r, char* out);

// The same text in `buffer`; returns a view into it.
std::string_view format_rate(Quantity r, char (&buffer)[kRateTextMax]);

}  // namespace ratecalc
