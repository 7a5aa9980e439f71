#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tessarine::test {

// What a run of the built tessarine-cache gave.
struct ToolResult {
  int code = -1;
  QByteArray out, err;
};

// Runs tessarine-cache with `args`, `input` on its standard input.
ToolResult runTool(const QStringList& args, const QByteArray& input = {},
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// The store ids list prints, one per fixture store in tests/data.
QStringList fixtureStores();

// Copies the fixture caches of `store` into `folder`; the --cache arguments
// that read the copies (empty when a copy failed).
QStringList copyFixture(const QString& store, const QString& folder);

}  // namespace tessarine::test
