/*
 * Writes the application-menu entry and its icon under the XDG data folder. A path is first
 * checked as writable into an entry, then escaped as an entry string value. Each file is replaced
 * atomically, and only when its bytes differ. install ties these steps together, and entryText
 * takes its Exec quoting from the autostart login item.
 */
#include "platform/login/XdgApplicationEntry.h"

#include <QFile>
#include <QSaveFile>

#include <cstdlib>
#include <system_error>

#include "platform/login/XdgAutostartLoginItem.h"

namespace orvella::login::XdgApplicationEntry {
namespace fs = std::filesystem;

namespace {

// XDG_DATA_HOME counts only when set, non-empty and absolute. Otherwise the folder is
// HOME/.local/share, or ./.local/share when HOME is unset or empty.
fs::path dataHome() {
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d && fs::path(d).is_absolute()) return d;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".local" / "share";
}

// Writes `bytes` to `path` unless it holds them already.
bool writeIfDifferent(const fs::path& path, const QByteArray& bytes) {
  const QString name = QString::fromStdString(path.string());
  QFile current(name);
  // An identical file is left untouched, so its inode stays the same; a missing or unreadable file
  // falls through to the write.
  if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes) return true;
  std::error_code ec;
  // Errors are ignored here: a folder that cannot be made shows up as the save file failing to
  // open.
  fs::create_directories(path.parent_path(), ec);
  QSaveFile out(name);
  if (!out.open(QIODevice::WriteOnly)) return false;
  if (out.write(bytes) != bytes.size()) {
    out.cancelWriting();
    return false;
  }
  // The save file replaces the target only on commit, so a failed or short write leaves the old
  // file in place.
  return out.commit();
}

}  // namespace

QString stringValue(const fs::path& path) {
  QString v = QString::fromStdString(path.string());
  // Backslashes are doubled first. Done last, they would also double the backslashes the other
  // escapes add, and a line feed would read back as a backslash and an n.
  v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  v.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  v.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
  v.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
  return v;
}

bool representable(const QString& text) {
  for (QChar c : text) {
    const bool escaped = c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    // Other_Control is the Unicode Cc category: the C0 controls, DEL and the C1 controls such as
    // U+0085.
    if (c.category() == QChar::Other_Control && !escaped) return false;
  }
  return true;
}

bool representable(const fs::path& path) {
  const QString text = QString::fromStdString(path.string());
  // fromStdString reads the bytes as UTF-8. A path that is not UTF-8 therefore comes back as
  // different bytes and is refused.
  return text.toStdString() == path.string() && representable(text);
}

fs::path standardEntryPath() { return dataHome() / "applications" / kEntryName; }

fs::path standardIconPath() {
  return dataHome() / "icons" / "hicolor" / "256x256" / "apps" / "dev.tessaly.orvella.png";
}

QString entryText(const QString& executable, const fs::path& icon) {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Orvella\n"
             "GenericName=Camera and microphone enhancer\n"
             "Comment=Better camera and microphone for every app, as Orvella Camera and Orvella Mic\n"
             "Exec=%1\n"
             "Icon=%2\n"
             "Terminal=false\n"
             "StartupWMClass=Orvella\n"
             "Categories=AudioVideo;Video;Audio;\n"
             "Keywords=camera;webcam;microphone;noise;virtual;\n")
      .arg(XdgAutostartLoginItem::execValue(executable), stringValue(icon));
}

bool install(const QString& executable, const QByteArray& iconPng, fs::path entry, fs::path icon) {
  if (executable.isEmpty()) return false;
  if (entry.empty()) entry = standardEntryPath();
  if (icon.empty()) icon = standardIconPath();
  if (!representable(executable) || !representable(icon)) return false;
  // The icon is written first, but its failure does not stop the entry being written; it only
  // makes the result false. Empty PNG data writes no icon and counts as success.
  const bool iconWritten = iconPng.isEmpty() || writeIfDifferent(icon, iconPng);
  return writeIfDifferent(entry, entryText(executable, icon).toUtf8()) && iconWritten;
}

}  // namespace orvella::login::XdgApplicationEntry
