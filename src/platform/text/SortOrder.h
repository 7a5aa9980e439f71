#pragma once

#include <QStringView>

namespace tessarine {

// Compares two names as Windows' lstrcmpA orders them, whatever the
// machine's locale: level by level, like a collation.
//  1. Characters without regard to case or accents: symbols, punctuation
//     and spaces (by code point) before digits (by value) before letters
//     (by case-folded base letter, Latin first; ß, æ, œ and þ count as ss,
//     ae, oe and th). Hyphens and apostrophes are skipped; a name that is a
//     prefix of the other comes first.
//  2. Accents: none before any, then by combining mark; ø, đ, ł and ħ come
//     after every accented o, d, l and h.
//  3. Case: lower before upper.
//  4. The skipped hyphens and apostrophes: "coop" before "co-op".
//  5. UTF-16 code units.
// <0, 0 or >0. 0 only for identical strings, so it is a strict total order
// fit for std::sort. Pure ASCII and common accented names are compared
// without allocating.
int lstrcmpA(QStringView a, QStringView b);

}  // namespace tessarine
