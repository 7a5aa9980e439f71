/*
 * Tests the filters that narrow a cache's entries: kinds turned into extension lists, the parsing
 * of date and size arguments, matching a site by host, and that the tool's list, count and recover
 * commands pick the same entries. The first three tests call extensionsOfKinds, parseFilterTime,
 * parseFilterSize, siteHost and EntryFilter::acceptsEntry directly. The last copies two fixture
 * caches into a temporary folder and runs the tool as a process for each set of arguments. For
 * each set it compares, sorted, the URLs of the tsv listing, the number count prints, and the URLs
 * in recover's json report.
 */
#include "cli/EntryFilter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include "cli/CliRun.h"
#include "filetypes/BuiltInFileTypes.h"

namespace {

using tessarine::EntryFilter;
using tessarine::EntryRow;
using tessarine::test::runTool;

// The five named kinds; "all" is left out because it is checked as their union.
const QStringList kKinds = {"graphics", "audio", "video", "documents", "web"};

QStringList extensionsOf(const QString& kinds) {
  QString bad;
  // For an unknown kind, value_or yields the one-item list "?" plus the bad name. No extension,
  // each starting with a dot, can equal it, so a wrong kind fails the checks and its name shows in
  // the output.
  return tessarine::extensionsOfKinds(kinds, &bad).value_or(QStringList{"?" + bad});
}

}  // namespace

// Every extension of the window's tree is in exactly one kind, and all
// holds them all: a leaf added to the tree cannot go unnoticed.
TEST(EntryFilterTest, KindsAreTheFileTypeTreesGroups) {
  QStringList tree;
  // Gathers the extensions of every built-in file type, repeats kept, so an extension listed in
  // two rows is counted for each.
  for (const tessarine::BuiltInFileType& row : tessarine::builtInFileTypes()) tree += row.extensions;
  for (const QString& ext : tree) {
    int kinds = 0;
    // Sums how often the extension appears in each kind's list: 0 means no kind has it, and 2 or
    // more means two kinds share it or one lists it twice.
    for (const QString& kind : kKinds) kinds += extensionsOf(kind).count(ext);
    EXPECT_EQ(kinds, 1) << ext.toStdString();
  }
  const QStringList all = extensionsOf("all");
  // Compared as sets, so neither order nor repeats matter, only that all adds nothing and leaves
  // nothing out.
  EXPECT_EQ(QSet<QString>(tree.begin(), tree.end()), QSet<QString>(all.begin(), all.end()));
  struct Case {
    QString kind;
    QStringList holds, lacks;
  };
  // Each kind must hold some extensions and lack near misses: .ogg is audio and not video, and
  // .html is documents and not web. The last case shows that names are trimmed, case is ignored,
  // and comma-separated kinds are joined.
  const Case cases[] = {
      {"graphics", {".gif", ".jpeg", ".webp", ".avif", ".svg"}, {".mp3", ".html"}},
      {"audio", {".mp3", ".mid", ".wav", ".ogg", ".opus", ".m4a", ".flac"}, {".mp4", ".webm", ".wmv"}},
      {"video", {".wmv", ".asf", ".swf", ".mp4", ".m4v", ".webm"}, {".ogg", ".aac"}},
      {"documents", {".pdf", ".htm", ".html", ".txt"}, {".js"}},
      {"web", {".js", ".mjs", ".css", ".json", ".woff2"}, {".html"}},
      {" Audio,VIDEO ", {".mp3", ".mp4"}, {".gif"}},
  };
  for (const Case& c : cases) {
    const QStringList exts = extensionsOf(c.kind);
    for (const QString& e : c.holds) EXPECT_TRUE(exts.contains(e)) << c.kind.toStdString() << e.toStdString();
    for (const QString& e : c.lacks) EXPECT_FALSE(exts.contains(e)) << c.kind.toStdString() << e.toStdString();
  }
  QString bad;
  // An unknown name empties the optional, and bad receives only the failing part, "sounds", not
  // the whole argument.
  EXPECT_FALSE(tessarine::extensionsOfKinds("audio,sounds", &bad));
  EXPECT_EQ(bad, "sounds");
}

TEST(EntryFilterTest, DatesAndSizes) {
  constexpr std::int64_t kDay = 1727740800;  // 2024-10-01T00:00:00Z
  struct TimeCase {
    QString text;
    bool endOfDay;
    std::optional<std::int64_t> seconds;
  };
  // With endOfDay, a date alone gives its last second, kDay + 86399 (24 × 3600 − 1), while a date
  // with a time stays unchanged. 36000 is ten hours, and 12:00 at +02:00 is 10:00 UTC. An
  // impossible day, hour 25, a time with no date, another format and empty text each give nullopt.
  const TimeCase times[] = {
      {"2024-10-01", false, kDay},
      {"2024-10-01", true, kDay + 86399},
      {"2024-10-01T10:00", false, kDay + 36000},
      {"2024-10-01T10:00", true, kDay + 36000},
      {"2024-10-01T10:00:00Z", false, kDay + 36000},
      {"2024-10-01T12:00:00+02:00", false, kDay + 36000},
      {"2024-02-30", false, std::nullopt},
      {"2024-10-01T25:00", false, std::nullopt},
      {"10:00", false, std::nullopt},
      {"1 Oct 2024", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const TimeCase& c : times)
    EXPECT_EQ(tessarine::parseFilterTime(c.text, c.endOfDay), c.seconds) << c.text.toStdString();

  // Sizes are whole numbers, bare or with K, M or G in either case, in powers of 1024: "2m" is 2
  // << 20 = 2,097,152. Fractions, a bare suffix, a sign or a two-letter suffix give nullopt. So
  // does 99999999999G, since times 2^30 it is about 1.07e20, above the 2^64 (about 1.8e19) a
  // uint64 holds.
  const std::pair<QString, std::optional<std::uint64_t>> sizes[] = {
      {"0", 0},           {"512", 512},        {"1K", 1024},          {"2m", 2 << 20},
      {"3G", 3ULL << 30}, {"1.5K", std::nullopt}, {"K", std::nullopt}, {"-1", std::nullopt},
      {"10KB", std::nullopt}, {"99999999999G", std::nullopt},
  };
  for (const auto& [text, bytes] : sizes) EXPECT_EQ(tessarine::parseFilterSize(text), bytes) << text.toStdString();
}

// A site is a host and the hosts below it, compared in ASCII form.
TEST(EntryFilterTest, Sites) {
  // siteHost lowers case and drops the dots at both ends; text holding a slash, like empty text,
  // gives "".
  EXPECT_EQ(tessarine::siteHost(".Example.COM."), "example.com");
  EXPECT_EQ(tessarine::siteHost("a/b"), "");
  EXPECT_EQ(tessarine::siteHost(""), "");
  struct Case {
    const char* site;
    const char* url;
    bool passes;
  };
  // A site matches whole labels from the right: badexample.com fails example.com, and a subdomain
  // site does not take its parent. The port is ignored, and a non-ASCII site and its xn-- form
  // match each other both ways. An IP address must match whole, so 0.0.1 fails. The Cookie: record
  // yields no host the filter accepts.
  const Case cases[] = {
      {"example.com", "https://example.com/a", true},
      {"example.com", "https://img.EXAMPLE.com:8080/a", true},
      {"example.com", "https://badexample.com/a", false},
      {"img.example.com", "https://example.com/a", false},
      {"m\xc3\xbcnchen.de", "https://www.xn--mnchen-3ya.de/", true},
      {"xn--mnchen-3ya.de", "https://m\xc3\xbcnchen.de/", true},
      {"127.0.0.1", "http://127.0.0.1:8731/a.gif", true},
      {"0.0.1", "http://127.0.0.1:8731/a.gif", false},
      {"127.0.0.1", "Cookie:tester@127.0.0.1/shop", false},
  };
  for (const Case& c : cases) {
    // A fresh filter for each case with only sites filled, so the verdict rests on the URL's host.
    EntryFilter filter;
    filter.sites << tessarine::siteHost(QString::fromUtf8(c.site));
    EntryRow row;
    row.url = c.url;
    EXPECT_EQ(filter.acceptsEntry(row), c.passes) << c.site << " " << c.url;
  }
}

namespace {

// Address prefixes of the two fixtures: the first served from a local port, the second from
// library.example and its assets subdomain.
QString ie(const QString& path) { return "http://127.0.0.1:8731" + path; }
QString lib(const QString& path) { return "http://library.example" + path; }
QString assets(const QString& path) { return "http://assets.library.example" + path; }

// Takes a copy and sorts it, so the order in which the tool prints entries does not affect
// comparisons.
QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

}  // namespace

// The filters over an IE cache and a WebKit one: list, count and recover
// take the same entries.
TEST(EntryFilterTest, ListCountAndRecoverTakeTheSameEntries) {
  QTemporaryDir dir;
  const QStringList caches = tessarine::test::copyFixture("msie", dir.filePath("ie")) +
                             tessarine::test::copyFixture("webkit", dir.filePath("webkit"));
  // The two copies must give six items together; otherwise every case below would run over the
  // wrong caches.
  ASSERT_EQ(caches.size(), 6);
  // The first fixture's graphics dated no later than 10:20:30 UTC on the day the cases use, which
  // --until takes in and a second earlier drops.
  const QStringList ie2022Graphics = {
      ie("/img/HOLIDAY.JPG"), ie("/a/logo.gif"), ie("/b/logo.gif"),      ie("/c/logo.gif"),
      ie("/d/logo.gif"),      ie("/e/logo.gif"), ie("/img/photo.png"),   ie("/img/picture.jpg"),
      ie("/img/banner.gif"),  ie("/img/bitmap.bmp")};
  const QStringList webkitGraphics = {
      lib("/a/logo.png"),         lib("/b/logo.png"),         lib("/media/poster.jpg"),
      lib("/favicon.ico"),        lib("/img/caf%C3%A9%20corner.jpg"), lib("/photos/stacks.gif"),
      lib("/photos/shelves.jpg"), lib("/img/diagram.bmp"),    assets("/thumbs/7272"),
      lib("/photos/reading-lamp.jpeg"), lib("/photos/map-room.webp"), lib("/photos/atrium.png"),
      lib("/img/banner.png?v=2"), lib("/img/banner.png?v=1"), lib("/img/FACADE.PNG"),
      assets("/icons/leaf.svg")};
  const QStringList assetsAll = {assets("/css/site.css"), assets("/js/app.js?build=7272"),
                                 assets("/thumbs/7272"), assets("/fonts/body.woff2"),
                                 assets("/icons/leaf.svg")};
  struct Case {
    QStringList args;
    QStringList urls;
  };
  // --ext adds to --kind and ignores case (anim.swf joins audio), and can stand alone. --site
  // takes comma lists or repeats and ignores case, and "brary.example" matches nothing because
  // labels match whole. A size of 10K is 10,240 bytes.
  const Case cases[] = {
      {{"--kind", "audio"}, {ie("/media/sound.wav"), ie("/media/song.mp3")}},
      {{"--kind", "video"},
       {ie("/media/movie.asf"), ie("/media/clip.wmv"), ie("/video/big.wmv"), ie("/media/anim.swf")}},
      {{"--kind", "audio", "--ext", "SWF"}, {ie("/media/sound.wav"), ie("/media/song.mp3"), ie("/media/anim.swf")}},
      {{"--kind", "web"},
       {assets("/css/site.css"), assets("/js/app.js?build=7272"), assets("/fonts/body.woff2"), lib("/api/loans")}},
      {{"--kind", "documents", "--site", "library.example"},
       {lib("/docs/opening-hours.pdf"), lib("/notes.txt"), lib("/")}},
      // The cookies' names end in .txt, but their URLs name no host.
      {{"--kind", "documents", "--site", "127.0.0.1"},
       {ie("/page.html"), ie("/docs/manual.pdf"), ie("/index.htm"), ie("/readme.txt")}},
      {{"--kind", "all", "--site", "assets.library.example"}, assetsAll},
      {{"--kind", "all", "--site", "ASSETS.Library.Example,nowhere.example"}, assetsAll},
      {{"--kind", "all", "--site", "nowhere.example", "--site", "assets.library.example"}, assetsAll},
      {{"--kind", "all", "--site", "brary.example"}, {}},
      // A date alone holds its whole day; a time is compared to the second.
      {{"--kind", "graphics", "--until", "2022-03-15"}, ie2022Graphics},
      {{"--kind", "graphics", "--until", "2022-03-15T10:20:30Z"}, ie2022Graphics},
      {{"--kind", "graphics", "--until", "2022-03-15T10:20:29Z"}, {}},
      {{"--kind", "graphics", "--since", "2022-03-15T10:20:31Z", "--until", "2024-10-02"}, webkitGraphics},
      // The last-modified time decides, else the time stored (the last two).
      {{"--kind", "graphics", "--since", "2026-12-01"},
       {ie("/long/" + QString(4300, 'x') + ".gif"), ie("/pics/a.b.jpg"), ie("/pics/PHOTO.JPG"),
        ie("/pics/pinned.png"), ie("/img/caf\u00e9.gif"), ie("/img/scan.jpeg"), ie("/favicon.ico")}},
      {{"--kind", "graphics", "--since", "2026-12-01T13:16"}, {ie("/img/scan.jpeg"), ie("/favicon.ico")}},
      // K is 1024: map-room.webp's 10,108 bytes are under 10K.
      {{"--kind", "graphics", "--min-size", "10K"},
       {ie("/img/scan.jpeg"), lib("/media/poster.jpg"), lib("/photos/stacks.gif"), lib("/photos/shelves.jpg"),
        lib("/img/diagram.bmp"), lib("/photos/reading-lamp.jpeg")}},
      {{"--kind", "graphics", "--max-size", "60"},
       {ie("/long/" + QString(4300, 'x') + ".gif"), ie("/c/logo.gif"), ie("/img/caf\u00e9.gif"), ie("/e/logo.gif")}},
      {{"--kind", "all", "--min-size", "2M"}, {ie("/video/big.wmv")}},
      {{"--ext", ".PNG"},
       {ie("/img/photo.png"), ie("/pics/pinned.png"), lib("/a/logo.png"), lib("/b/logo.png"),
        lib("/photos/atrium.png"), lib("/img/banner.png?v=2"), lib("/img/banner.png?v=1"), lib("/img/FACADE.PNG")}},
  };
  // Numbers each recover's output folder and report, so no case sees the copies of an earlier one.
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const tessarine::test::ToolResult list = runTool(QStringList{"list"} + c.args + caches);
    ASSERT_EQ(list.code, 0) << list.err.constData();
    QStringList listed;
    // The URL is the first tab-separated field; the empty piece after the last newline is skipped.
    for (const QByteArray& line : list.out.split('\n'))
      if (!line.isEmpty()) listed << QString::fromUtf8(line.split('\t')[0]);
    EXPECT_EQ(sorted(listed), sorted(c.urls));

    // count prints only the number and a newline, which must equal the cases' expected entry
    // count.
    EXPECT_EQ(runTool(QStringList{"count"} + c.args + caches).out, QByteArray::number(c.urls.size()) + "\n");

    const QString out = dir.filePath("out" + QString::number(++run)), report = out + ".json";
    const tessarine::test::ToolResult recover = runTool(
        QStringList{"recover", "--out", out, "--report", report, "--format", "json"} + c.args + caches);
    ASSERT_EQ(recover.code, 0) << recover.err.constData();
    // The summary line must end recover's output and give the same count.
    EXPECT_TRUE(recover.out.endsWith("Total get: " + QByteArray::number(c.urls.size()) + " files.\n"));
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList recovered;
    // Each object of the json report carries the entry's url, collected to compare with the
    // listing.
    for (const QJsonValue& row : QJsonDocument::fromJson(f.readAll()).array())
      recovered << row.toObject().value("url").toString();
    EXPECT_EQ(sorted(recovered), sorted(c.urls));
  }
}
