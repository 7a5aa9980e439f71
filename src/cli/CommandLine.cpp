/*
 * Declares every command and option in two tables, builds the general and per-command help from
 * them, and turns the argument list into a CommandLine. parseCommandLine lets QCommandLineParser
 * read the options and answers version and help itself. It then rejects any option the table does
 * not give to the chosen command, and converts the filter values into the EntryFilter through the
 * EntryFilter.cpp parsers. A line that is not to run comes back with run false, a status and the
 * text to print. Only a fully valid line returns run true with its options.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <vector>

#include <QCommandLineParser>

namespace tessarine {
namespace {

const QString kProgram = QStringLiteral("tessarine-cache");
// The commands that walk cache entries and take the filters and --quiet.
const QStringList kWalks = {"list", "count", "recover"};
// Also marks the program-wide options: generalHelp lists every option whose command list equals
// this one.
const QStringList kAll = {"list", "count", "recover", "clear", "sources"};

struct CommandInfo {
  QString name;
  QString synopsis;  // after the program's name
  QString summary;   // one line, for the command list
  QString about;     // a paragraph, for the command's help
};

// The order here is the order of the help's command list. help is listed too, so commandNamed
// finds it.
const std::vector<CommandInfo>& commands() {
  static const std::vector<CommandInfo> all = {
      {"list", "list [--format tsv|csv|json] [FILTER]...",
       "every cache entry, as a report in tsv, csv or json",
       "Prints every cache entry the filters pass: url, type, local_name, size, store, "
       "application, profile, partition, status, content_type, decoded_size, last_modified, "
       "stored_at, last_used, no_copy. tsv (the default) is one line per entry without a "
       "header; csv has a header row; json is one array of objects."},
      {"count", "count [FILTER]...", "the number of cache entries the filters pass",
       "Prints the number of cache entries the filters pass."},
      {"recover", "recover --kind KINDS|--ext EXTS --out DIR [OPTION]...",
       "copy the cached files of some kinds or extensions to a folder",
       "Copies the local file of every cache entry of the kinds and extensions named, that "
       "the other filters pass, into DIR; prints each file's record and the total, and writes "
       "the records to DIR/GetFileInfo.ini."},
      {"clear", "clear [--yes]", "delete every cache entry except cookies",
       "Deletes every cache entry except cookies, after asking unless --yes is given, and "
       "says how many it deleted and which caches refused."},
      {"sources", "sources", "every cache: store, application, profile, folder, entries, on/off",
       "Prints one line per cache: store, application, profile, folder, entries, and on or "
       "off as chosen in the window's Cache Folders."},
      {"help", "help [COMMAND]", "this help, or a command's", "Prints the help of COMMAND."},
  };
  return all;
}

const CommandInfo* commandNamed(const QString& name) {
  for (const CommandInfo& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

struct OptionInfo {
  QCommandLineOption option;
  QStringList commands;  // the commands that take it; empty: the program itself
};

// Every option here is added to the parser. Its command list both limits where it may appear and
// picks which help shows it.
const std::vector<OptionInfo>& optionTable() {
  static const std::vector<OptionInfo> all = {
      {QCommandLineOption("out", "the folder the files are copied to", "DIR"), {"recover"}},
      {QCommandLineOption("kind", "graphics, audio, video, documents, web or all; several "
                                  "comma-separated; repeatable", "KINDS"), kWalks},
      {QCommandLineOption("ext", "extensions such as .gif,png; repeatable", "EXTS"), kWalks},
      {QCommandLineOption("site", "entries whose URL's host is HOST or below it; repeatable or "
                                  "comma-separated", "HOST"), kWalks},
      {QCommandLineOption("since", "entries of DATE or later: 2024-10-01, 2024-10-01T10:00 or "
                                   "2024-10-01T10:00:00Z, in UTC; the last-modified time, else "
                                   "the time stored", "DATE"), kWalks},
      {QCommandLineOption("until", "entries of DATE or earlier (a date alone: that whole day)",
                          "DATE"), kWalks},
      {QCommandLineOption("min-size", "entries of SIZE bytes or more as stored; K, M and G "
                                      "count 1024, 1024^2 and 1024^3", "SIZE"), kWalks},
      {QCommandLineOption("max-size", "entries of SIZE bytes or fewer as stored", "SIZE"), kWalks},
      {QCommandLineOption("format", "the report's format: tsv (the default), csv or json",
                          "FORMAT"), {"list", "recover"}},
      {QCommandLineOption("report", "also write what was recovered to FILE, in --format", "FILE"),
       {"recover"}},
      {QCommandLineOption("tree", "lay the files out as the site was, host/path/name"),
       {"recover"}},
      {QCommandLineOption("empty", "first move the files directly in DIR to the Trash"),
       {"recover"}},
      {QCommandLineOption("yes", "delete without asking"), {"clear"}},
      {QCommandLineOption("quiet", "no progress line on a terminal"), kWalks},
      {QCommandLineOption("cache", "read the cache folder DIR, or the caches under a profile, a "
                                   "browser's user-data folder or a home folder; repeatable",
                          "DIR"), kAll},
      {QCommandLineOption(QStringList{"h", "help"}, "print this help and exit"), kAll},
      {QCommandLineOption("version", "print the program's name and version and exit"), {}},
  };
  return all;
}

const QStringList kFilterNames = {"kind", "ext", "site", "since", "until", "min-size", "max-size"};

// One-letter names take one dash, so "h" becomes -h and "help" becomes --help.
QString dashed(const QString& name) { return (name.size() == 1 ? "-" : "--") + name; }

// `text` in lines of at most 79 characters, each after `indent` spaces
// but the first, which starts `first` characters in.
QString wrapped(const QString& text, int indent, int first) {
  QString out;
  int column = first;
  bool lineStart = true;
  // Words are never split. A word too long for the room left starts a new line, and the first word
  // on a line is placed however long it is. Example: at column 70, a 9-character word needs 70 + 1
  // + 9 = 80 > 79 columns, so it moves to a new line at column indent.
  for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
    if (!lineStart && column + 1 + word.size() > 79) {
      out += '\n' + QString(indent, ' ');
      column = indent;
      lineStart = true;
    }
    if (!lineStart) {
      out += ' ';
      ++column;
    }
    out += word;
    column += int(word.size());
    lineStart = false;
  }
  // Every result ends in a newline, so the pieces can be concatenated directly.
  return out + '\n';
}

QString optionLine(const QCommandLineOption& o) {
  QStringList names;
  for (const QString& n : o.names()) names << dashed(n);
  QString head = "  " + names.join(", ");
  if (!o.valueName().isEmpty()) head += ' ' + o.valueName();
  constexpr int kColumn = 22;
  // The names and value take the first 22 columns. "  --cache DIR" (13 characters) is padded to
  // 22, and its description follows on the same line. A head of 21 or more characters would leave
  // no gap, so its description starts at that column on the next line.
  if (head.size() >= kColumn - 1) return head + '\n' + QString(kColumn, ' ') + wrapped(o.description(), kColumn, kColumn);
  return head.leftJustified(kColumn) + wrapped(o.description(), kColumn, kColumn);
}

// Help sections pick their options with a predicate, in table order.
QString optionLines(const std::function<bool(const OptionInfo&)>& which) {
  QString out;
  for (const OptionInfo& o : optionTable())
    if (which(o)) out += optionLine(o.option);
  return out;
}

const char kClosing[] =
    "Without --cache, $TESSARINE_CACHE (folders separated by ':') is read, else the caches "
    "chosen in the window's Cache Folders. Exit status: 0 done, 1 the work failed (an output "
    "folder not written, a cache that refused clearing), 2 bad usage. More in "
    "tessarine-cache(1).";

QString generalHelp() {
  QString text = "usage: " + kProgram + " COMMAND [OPTION]...\n\n";
  text += wrapped("Reads, lists, recovers from and clears the browser caches Tessarine reads.", 0, 0);
  text += "\nCommands:\n";
  for (const CommandInfo& c : commands())
    text += ("  " + c.name).leftJustified(12) + wrapped(c.summary, 12, 12);
  text += "\nOptions:\n";
  // The program-wide options are those every command takes or none does: here --cache, --help and
  // --version. Options of single commands, such as --out or --quiet, appear only in a command's
  // help.
  text += optionLines([](const OptionInfo& o) { return o.commands == kAll || o.commands.isEmpty(); });
  text += "\nFilters of list, count and recover:\n";
  // The filters are matched by their first name against the seven in kFilterNames.
  text += optionLines([](const OptionInfo& o) { return kFilterNames.contains(o.option.names()[0]); });
  text += "\n" + wrapped("'" + kProgram + " COMMAND --help' tells a command's options. " + kClosing, 0, 0);
  return text;
}

QString commandHelp(const CommandInfo& c) {
  QString text = "usage: " + kProgram + ' ' + c.synopsis + "\n\n" + wrapped(c.about, 0, 0);
  // help takes no options, so its help stops after the paragraph.
  if (c.name == "help") return text;
  text += "\nOptions:\n";
  text += optionLines([&](const OptionInfo& o) { return o.commands.contains(c.name); });
  // Only the walking commands get the FILTER paragraph.
  if (kWalks.contains(c.name))
    text += "\n" + wrapped("FILTER is any of --kind, --ext, --site, --since, --until, --min-size "
                           "and --max-size; an entry must pass them all. Kinds and extensions "
                           "match the local file's name.", 0, 0);
  return text + "\n" + wrapped(kClosing, 0, 0);
}

CommandLine printed(const QString& text) {
  CommandLine line;
  line.text = text;
  return line;
}

// Example: usageError("no command given") gives "tessarine-cache: no command given", then "usage:
// tessarine-cache COMMAND [OPTION]..." and "Try 'tessarine-cache --help' for more.". Given a
// command, its synopsis and name replace the general ones.
CommandLine usageError(const QString& problem, const CommandInfo* command = nullptr) {
  CommandLine line;
  line.status = kExitUsage;
  line.text = kProgram + ": " + problem + "\nusage: " + kProgram + ' ' +
              (command ? command->synopsis : QStringLiteral("COMMAND [OPTION]...")) + "\nTry '" +
              kProgram + (command ? ' ' + command->name : QString()) + " --help' for more.\n";
  return line;
}

// Example: " PNG" becomes ".png", and ".Gif" becomes ".gif".
QString extensionOfArgument(const QString& given) {
  const QString e = given.trimmed();
  return (e.startsWith('.') ? e : '.' + e).toLower();
}

}  // namespace

CommandLine parseCommandLine(const QStringList& args) {
  QCommandLineParser parser;
  for (const OptionInfo& o : optionTable()) parser.addOption(o.option);
  // QCommandLineParser takes the program's name as the first argument, hence kProgram in front.
  if (!parser.parse(QStringList{kProgram} + args)) {
    // The usage of the command the line seems to be for.
    const auto named = std::find_if(args.begin(), args.end(), [](const QString& a) { return !a.startsWith('-'); });
    // Unknown options get a message in the program's own style; other errors keep the parser's
    // text.
    return usageError(parser.unknownOptionNames().isEmpty()
                          ? parser.errorText()
                          : "unknown option " + dashed(parser.unknownOptionNames().first()),
                      named == args.end() ? nullptr : commandNamed(*named));
  }
  const QStringList positional = parser.positionalArguments();
  const QString name = positional.value(0);
  const CommandInfo* command = commandNamed(name);
  // --version takes precedence over everything else on the line, including a command.
  if (parser.isSet("version")) return printed(kProgram + ' ' + TESSARINE_VERSION + '\n');
  if (name.isEmpty()) {
    if (parser.isSet("help")) return printed(generalHelp());
    CommandLine bare = usageError("no command given");
    // A call with no arguments prints the general help instead of the short usage. It still
    // carries the usage status, so the text goes to standard error.
    if (args.isEmpty()) bare.text = generalHelp();
    return bare;
  }
  if (!command) return usageError("unknown command '" + name + "'");
  // help is answered here with at most one topic, so it never returns run true.
  if (name == "help") {
    if (positional.size() > 2) return usageError("unexpected argument '" + positional[2] + "'", command);
    if (positional.size() == 1) return printed(generalHelp());
    const CommandInfo* topic = commandNamed(positional[1]);
    if (!topic) return usageError("unknown command '" + positional[1] + "'", command);
    return printed(commandHelp(*topic));
  }
  // "list --help" prints list's help whatever else is on the line, as long as parsing succeeded.
  if (parser.isSet("help")) return printed(commandHelp(*command));
  if (positional.size() > 1) return usageError("unexpected argument '" + positional[1] + "'", command);
  // Each option given is checked against the table under any of its names, so -h and --help are
  // treated alike. An option of another command, such as --yes for list, is a usage error.
  for (const QString& given : parser.optionNames())
    for (const OptionInfo& o : optionTable())
      if (o.option.names().contains(given) && !o.commands.contains(name))
        return usageError(name + " takes no option " + dashed(given), command);

  CommandLine line;
  line.run = true;
  CommandOptions& o = line.options;
  o.command = name;
  o.caches = parser.values("cache");
  // An option given an empty value, such as --out "", is refused rather than read as no folder.
  for (const char* folder : {"cache", "out", "report"})
    if (parser.values(folder).contains(QString()))
      return usageError(QStringLiteral("--%1 needs a name").arg(folder), command);
  // Extensions from every --kind and --ext are merged in order of first appearance, without
  // duplicates.
  for (const QString& list : parser.values("kind")) {
    QString bad;
    const std::optional<QStringList> exts = extensionsOfKinds(list, &bad);
    if (!exts) return usageError("unknown kind '" + bad + "' (" + fileKinds().join(", ") + ")", command);
    for (const QString& e : *exts)
      if (!o.filter.exts.contains(e)) o.filter.exts << e;
  }
  for (const QString& list : parser.values("ext"))
    for (const QString& e : list.split(',', Qt::SkipEmptyParts))
      if (!o.filter.exts.contains(extensionOfArgument(e))) o.filter.exts << extensionOfArgument(e);
  for (const QString& list : parser.values("site")) {
    const QStringList hosts = list.split(',', Qt::SkipEmptyParts);
    // A value naming no host at all, such as ",", is an error rather than no filter.
    if (hosts.isEmpty()) return usageError("bad site '" + list + "'", command);
    for (const QString& host : hosts) {
      const QByteArray site = siteHost(host);
      if (site.isEmpty()) return usageError("bad site '" + host + "'", command);
      o.filter.sites << site;
    }
  }
  // until takes endOfDay, so a bare date includes that whole day; since takes the day's first
  // second.
  for (const auto& [option, bound, endOfDay] :
       {std::tuple{"since", &o.filter.since, false}, std::tuple{"until", &o.filter.until, true}}) {
    if (!parser.isSet(option)) continue;
    *bound = parseFilterTime(parser.value(option), endOfDay);
    if (!*bound)
      return usageError("bad date '" + parser.value(option) + "' for --" + option +
                        " (2024-10-01, 2024-10-01T10:00 or 2024-10-01T10:00:00Z)", command);
  }
  for (const auto& [option, bound] :
       {std::pair{"min-size", &o.filter.minSize}, std::pair{"max-size", &o.filter.maxSize}}) {
    if (!parser.isSet(option)) continue;
    *bound = parseFilterSize(parser.value(option));
    if (!*bound)
      return usageError("bad size '" + parser.value(option) + "' for --" + option +
                        " (bytes, or a number with K, M or G)", command);
  }
  // The format is compared in lower case, so JSON and json are the same.
  if (parser.isSet("format")) {
    const QString format = parser.value("format").toLower();
    if (format == "tsv") o.format = ReportFormat::Tsv;
    else if (format == "csv") o.format = ReportFormat::Csv;
    else if (format == "json") o.format = ReportFormat::Json;
    else return usageError("unknown format '" + parser.value("format") + "' (tsv, csv, json)", command);
  }
  o.report = parser.value("report");
  o.out = parser.value("out");
  o.empty = parser.isSet("empty");
  o.tree = parser.isSet("tree");
  o.yes = parser.isSet("yes");
  o.quiet = parser.isSet("quiet");
  // recover needs something to match and somewhere to write. Its --format only shapes the --report
  // file, so it is refused without one.
  if (name == "recover") {
    if (o.filter.exts.isEmpty()) return usageError("recover needs --kind or --ext", command);
    if (o.out.isEmpty()) return usageError("recover needs --out", command);
    if (parser.isSet("format") && o.report.isEmpty())
      return usageError("recover's --format is the --report's; give --report FILE", command);
  }
  return line;
}

}  // namespace tessarine
