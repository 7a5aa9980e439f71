#pragma once

#include <cerrno>
#include <memory>

#include <QString>
#include <QStringList>

#include "platform/files/OutputFiles.h"

namespace tessarine::test {

// The real output side, recording every file a run opens and able to make
// the writing of one of them fail as a full disk would.
class RecordingOutputFiles : public OutputFiles {
 public:
  std::unique_ptr<OutputFile> open(const QString& target, const QString& source) override;
  void makeFolder(const QString& folder) override;

  QStringList opened;        // every target asked for, in order
  QStringList folders;       // every folder asked for, in order
  int failWriteOf = -1;      // index in `opened` whose write fails; -1: none
  int failError = ENOSPC;    // the errno it fails with
};

}  // namespace tessarine::test
