// libFuzzer target: a row of the recovered-file list made from any texts
// and any record (names and addresses come from caches) gives back exactly
// the texts it was made from, whether it reads them out of the record or
// keeps its own.
#include <cstdint>

#include <QString>
#include <QStringList>

#include "files/RecoveredRowsModel.h"

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QStringList parts =
      QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(u'\x01');
  if (parts.size() != 5) return 0;
  const RecoveredRow row(parts[0], parts[1], parts[2], parts[3], parts[4]);
  if (row.name() != parts[0] || row.nameView() != parts[0] || row.type() != parts[1] ||
      row.sizeText() != parts[2] || row.address() != parts[3] || row.record() != parts[4])
    __builtin_trap();
  return 0;
}
