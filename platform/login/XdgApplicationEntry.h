#pragma once
// The program's entry in the desktop's application menu, the way a user on a desktop without a
// tray opens it again: "dev.tessaly.orvella.desktop" in $XDG_DATA_HOME/applications
// (~/.local/share/applications when unset or relative), beside its icon
// $XDG_DATA_HOME/icons/hicolor/256x256/apps/dev.tessaly.orvella.png. The entry starts the program
// (a second start opens the running one's panel). Each is written, atomically, only when missing
// or different, so the first start puts Orvella in the menu and a moved program mends its entry.
// Main thread only.
#include <QByteArray>
#include <QString>

#include <filesystem>

namespace orvella::login::XdgApplicationEntry {

inline constexpr const char* kEntryName = "dev.tessaly.orvella.desktop";

std::filesystem::path standardEntryPath();
std::filesystem::path standardIconPath();
// A path as a desktop entry's string value (backslashes, line breaks and tabs escaped).
QString stringValue(const std::filesystem::path& path);
// Whether a desktop entry can hold `text`: it has no control character other than the tab, line
// feed and carriage return, which the entry's escapes write. A path must also be UTF-8, as the
// entry is. Nothing with such a character is written: it would end the line early or be
// dropped by the reader, and the entry would name another file.
bool representable(const QString& text);
bool representable(const std::filesystem::path& path);
// The entry's text for `executable` (quoted by the Exec rules) with the icon at `icon`.
QString entryText(const QString& executable, const std::filesystem::path& icon);
// Writes the entry and the icon (PNG data) where they differ from what is there; false when one
// could not be written, and when the executable or the icon path cannot be written into an entry
// (then nothing is written). Empty paths: the standard ones.
bool install(const QString& executable, const QByteArray& iconPng, std::filesystem::path entry = {},
             std::filesystem::path icon = {});

}  // namespace orvella::login::XdgApplicationEntry
