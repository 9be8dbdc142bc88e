/*
 * Implements the login item as an XDG autostart entry file. Registering writes a small desktop
 * entry whose Exec line quotes the program by the Exec rules, and unregistering deletes the file.
 * status reads the file back and only ever reports enabled or not registered. The entry path is
 * fixed at construction, while the icon path it names is read from the environment on each
 * registration.
 */
#include "platform/login/XdgAutostartLoginItem.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdlib>
#include <system_error>

#include "platform/login/XdgApplicationEntry.h"

namespace orvella::login {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryName = "dev.tessaly.orvella.desktop";

// An entry is switched off when any trimmed line, in any group, sets Hidden=true or
// X-GNOME-Autostart-enabled=false. Keys and values are compared case-sensitively.
bool isSwitchedOff(const QString& text) {
  for (QString line : text.split(QLatin1Char('\n'))) {
    line = line.trimmed();
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("Hidden") && value == QLatin1String("true")) return true;
    if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false")) return true;
  }
  return false;
}

}  // namespace

// An empty entry path takes the standard one once, here, so later environment changes do not move
// this item's file.
XdgAutostartLoginItem::XdgAutostartLoginItem(QString executable, fs::path entry)
    : executable_(std::move(executable)), entry_(entry.empty() ? standardEntryPath() : std::move(entry)) {}

fs::path XdgAutostartLoginItem::standardEntryPath() {
  fs::path config;
  // XDG_CONFIG_HOME counts only when non-empty and absolute. Otherwise the folder is HOME/.config,
  // or ./.config without HOME.
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c && fs::path(c).is_absolute()) {
    config = c;
  } else {
    const char* home = std::getenv("HOME");
    config = fs::path(home && *home ? home : ".") / ".config";
  }
  return config / "autostart" / kEntryName;
}

QString XdgAutostartLoginItem::execValue(const QString& program) {
  // The Exec rules: an argument with reserved characters is double-quoted, with `"`, `` ` ``, `$`
  // and `\` escaped by a backslash; a literal % is written %%. The whole value is then a desktop
  // entry string, whose own escaping doubles every backslash again and writes line breaks and tabs
  // as escapes. A carriage return is quoted too: readers split arguments on any white space.
  static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
  // Quoting depends on the whole program: one reserved character anywhere quotes the entire
  // argument.
  bool quote = false;
  for (QChar c : program) quote = quote || reserved.contains(c);
  QString arg;
  for (QChar c : program) {
    if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))) {
      arg += QLatin1Char('\\');
    }
    arg += c;
  }
  // Percent signs are doubled whether quoted or not, since a single % starts a field code:
  // /opt/100%/X becomes /opt/100%%/X.
  arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
  if (quote) arg = QLatin1Char('"') + arg + QLatin1Char('"');
  // String-level escaping comes last so it also covers the backslashes added above. For example,
  // /opt/a"b/X becomes "/opt/a\"b/X" after quoting, and "/opt/a\\"b/X" here.
  arg.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  arg.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  arg.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  arg.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
  return arg;
}

QString XdgAutostartLoginItem::executable() const {
  // An empty executable means the running program's own path.
  return executable_.isEmpty() ? QCoreApplication::applicationFilePath() : executable_;
}

LoginItemStatus XdgAutostartLoginItem::status() const {
  QFile file(QString::fromStdString(entry_.string()));
  // A missing or unreadable file counts as not registered.
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return LoginItemStatus::notRegistered;
  return isSwitchedOff(QString::fromUtf8(file.readAll())) ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

bool XdgAutostartLoginItem::registerApp() {
  const QString program = executable();
  const std::filesystem::path icon = XdgApplicationEntry::standardIconPath();
  // The entry always names the standard icon path, even when no icon was written there, so that
  // path must be representable too; a refusal writes nothing.
  if (program.isEmpty() || !XdgApplicationEntry::representable(program) || !XdgApplicationEntry::representable(icon)) {
    return false;
  }
  std::error_code ec;
  // Folder errors are ignored; they surface as the save file failing to open.
  fs::create_directories(entry_.parent_path(), ec);
  const QString text = QStringLiteral(
                           "[Desktop Entry]\n"
                           "Type=Application\n"
                           "Name=Orvella\n"
                           "Exec=%1\n"
                           "Icon=%2\n"
                           "Terminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n")
                           .arg(execValue(program), XdgApplicationEntry::stringValue(icon));
  QSaveFile out(QString::fromStdString(entry_.string()));
  if (!out.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = text.toUtf8();
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

bool XdgAutostartLoginItem::unregisterApp() {
  std::error_code ec;
  // Removing a file that is not there sets no error, so unregistering an item that is not
  // registered succeeds.
  fs::remove(entry_, ec);
  return !ec;
}

}  // namespace orvella::login
