// Times a recovery run of the 1,000 pictures of 1 MB among 3,000 entries of
// a generated IE cache (the others scripts of 1 to 20 KB) against `cp` of
// the same pictures, round by round in the same run. Figures are printed
// only.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>

#include "Scratch.h"
#include "MsieIndexGenerator.h"
#include "RecoveryVsCp.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  constexpr int kEntries = 3000, kPictureEvery = 3;
  constexpr int kFiles = kEntries / kPictureEvery;
  constexpr std::size_t kSize = 1 << 20;
  char tmpl[] = "/tmp/bench_recover_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  const std::string cache = root + "/Content.IE5";
  using tessarine::bench::MsieIndexGenerator;
  // Each entry's record names the size of the body its file holds.
  std::mt19937_64 random(42);
  std::vector<std::string> sources;
  MsieIndexGenerator::Options options;
  options.entries = kEntries;
  options.pictureEvery = kPictureEvery;
  options.body = [&](int i) {
    const bool picture = MsieIndexGenerator::isPicture(i, kPictureEvery);
    const std::size_t size = picture ? kSize : 1024 + random() % (19 * 1024);
    std::string bytes(size, '\0');
    for (std::size_t j = 0; j < size; j += 8) {
      const std::uint64_t v = random();
      std::copy_n(reinterpret_cast<const char*>(&v), std::min<std::size_t>(8, size - j), bytes.data() + j);
    }
    if (picture)
      sources.push_back(cache + "/" + MsieIndexGenerator::directory(i) + "/" +
                        MsieIndexGenerator::fileName(i, kPictureEvery));
    return bytes;
  };
  if (!MsieIndexGenerator::write(cache, options)) return 1;
  std::system("sync");

  const auto r = tessarine::bench::RecoveryVsCp::measure(cache, sources, QStringList{".gif"},
                                                        root, rounds);
  for (std::size_t i = 0; i < r.runRounds.size(); ++i)
    std::printf("ie_round_%zu: run %.3f s (cpu %.3f s), cp %.3f s (cpu %.3f s), ratio %.2f\n", i + 1,
                r.runRounds[i], r.runCpuRounds[i], r.cpRounds[i], r.cpCpuRounds[i],
                r.runRounds[i] / r.cpRounds[i]);
  std::printf("recover_ie_1000x1MB_of_3000: %.3f s (%d files)\n", r.runSeconds, r.copied);
  std::printf("cp_ie_1000x1MB: %.3f s\n", r.cpSeconds);
  std::printf("recover_ie_vs_cp: %.2f (median of the rounds' ratios; target at most 1.2)\n", r.ratio);
  tessarine::bench::RecoveryVsCp::printCpuFigures("ie", r);
  tessarine::bench::dropScratch(root);
  return r.copied == kFiles ? 0 : 1;
}
