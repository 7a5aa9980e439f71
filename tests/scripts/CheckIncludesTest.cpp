#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// A small source tree in the house's shape: one file per layer.
struct Tree {
  QTemporaryDir dir;

  void write(const QString& relative, const QByteArray& text) {
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
  }

  Tree() {
    write("browsercache/CMakeLists.txt",
          "target_sources(tessarine_browsercache PRIVATE io/Reader.cpp)\n");
    write("browsercache/io/Reader.h", "#pragma once\n");
    write("browsercache/io/Reader.cpp", "#include \"browsercache/io/Reader.h\"\n#include <string>\n");
    write("platform/CMakeLists.txt", "target_sources(tessarine_platform PRIVATE Seam.cpp)\n");
    write("platform/Seam.h", "#pragma once\n#include \"browsercache/io/Reader.h\"\n");
    write("platform/Seam.cpp", "#include \"platform/Seam.h\"\n");
    write("cache/CMakeLists.txt", "target_sources(tessarine_core PRIVATE Walk.cpp)\n");
    write("cache/Walk.h", "#pragma once\n#include \"platform/Seam.h\"\n");
    write("cache/Walk.cpp", "#include \"cache/Walk.h\"\n");
    write("shell/CMakeLists.txt", "target_sources(tessarine_gui PRIVATE Window.cpp)\n");
    write("shell/Window.h", "#pragma once\n#include \"cache/Walk.h\"\n");
    write("shell/Window.cpp", "#include \"shell/Window.h\"\n");
    write("CMakeLists.txt", "add_executable(tessarine shell/main.cpp)\n");
    write("shell/main.cpp", "#include \"shell/Window.h\"\n");
  }

  // Runs the check over the tree: its exit status, and what it printed.
  int check(QString* out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(TESSARINE_PYTHON, {TESSARINE_CHECK_INCLUDES, dir.path()});
    EXPECT_TRUE(p.waitForFinished(30000));
    *out = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
};

TEST(CheckIncludesTest, DownwardIncludesPass) {
  Tree tree;
  QString out;
  EXPECT_EQ(tree.check(&out), 0) << out.toStdString();
}

TEST(CheckIncludesTest, EachUpwardIncludeFails) {
  struct Case {
    const char* file;
    const char* text;
    const char* named;  // what the message must name
  } const cases[] = {
      {"browsercache/io/Reader.cpp", "#include \"platform/Seam.h\"\n", "browsercache/io/Reader.cpp"},
      {"browsercache/io/Reader.h", "#include \"../../platform/Seam.h\"\n", "../../platform/Seam.h"},
      {"platform/Seam.cpp", "#include \"cache/Walk.h\"\n", "platform/Seam.cpp"},
      {"cache/Walk.cpp", "#include \"shell/Window.h\"\n", "cache/Walk.cpp"},
      {"cache/Walk.h", "#include \"../shell/Window.h\"\n", "../shell/Window.h"},
      {"shell/Window.cpp", "#include \"shell/main.cpp\"\n", "shell/Window.cpp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Tree tree;
    tree.write(c.file, c.text);
    QString out;
    EXPECT_EQ(tree.check(&out), 1);
    EXPECT_TRUE(out.contains(c.named)) << out.toStdString();
  }
}

}  // namespace
