// libFuzzer target: the list's name order on names as hostile as a cache's
// file names (any UTF-16, lone surrogates, marks, NULs): three names cut
// from the input must compare as a strict total order.
#include <cstdint>
#include <cstring>

#include <QString>

#include "platform/text/SortOrder.h"

using namespace tessarine;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // UTF-16 code units, split into three names at 0xFFFF.
  QString names[3];
  int at = 0;
  for (std::size_t i = 0; i + 1 < size && at < 3; i += 2) {
    const char16_t unit = char16_t(data[i] | (data[i + 1] << 8));
    if (unit == 0xFFFF)
      ++at;
    else
      names[at].append(QChar(unit));
  }
  const QString& a = names[0];
  const QString& b = names[1];
  const QString& c = names[2];
  const int ab = sign(lstrcmpA(a, b)), ba = sign(lstrcmpA(b, a));
  if (ab != -ba) __builtin_trap();                       // antisymmetric
  if ((ab == 0) != (a == b)) __builtin_trap();          // 0 only for the same name
  if (lstrcmpA(a, a) != 0) __builtin_trap();
  const int bc = sign(lstrcmpA(b, c)), ac = sign(lstrcmpA(a, c));
  if (ab < 0 && bc < 0 && ac >= 0) __builtin_trap();    // transitive
  if (ab > 0 && bc > 0 && ac <= 0) __builtin_trap();
  return 0;
}
