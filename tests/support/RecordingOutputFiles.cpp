#include "support/RecordingOutputFiles.h"

#include <cstring>

#include "platform/Error.h"

namespace tessarine::test {
namespace {

// A real output file whose write throws the way a failing disk makes the
// real one throw, after the partial copy has gone.
class FailingOutputFile : public OutputFile {
 public:
  FailingOutputFile(std::unique_ptr<OutputFile> real, QString path, int error)
      : real_(std::move(real)), path_(std::move(path)), error_(error) {}
  browsercache::Status write(browsercache::BodyStream&, std::span<char>,
                             const std::function<void()>&, std::uint64_t*) override {
    real_.reset();
    throw Error(std::string(std::strerror(error_)) + ": " + path_.toStdString());
  }
  void finish(std::uint64_t) override {}

 private:
  std::unique_ptr<OutputFile> real_;
  QString path_;
  int error_;
};

}  // namespace

std::unique_ptr<OutputFile> RecordingOutputFiles::open(const QString& target,
                                                       const QString& source) {
  opened << target;
  auto real = systemOutputFiles().open(target, source);
  if (real && opened.size() - 1 == failWriteOf)
    return std::make_unique<FailingOutputFile>(std::move(real), target, failError);
  return real;
}

void RecordingOutputFiles::makeFolder(const QString& folder) {
  folders << folder;
  systemOutputFiles().makeFolder(folder);
}

}  // namespace tessarine::test
