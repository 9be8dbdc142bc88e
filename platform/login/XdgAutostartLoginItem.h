#pragma once
// The login item of a Linux desktop: the autostart entry "dev.tessaly.orvella.desktop" in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart when unset or relative), which session managers
// following the XDG autostart rules start at login. Registering writes the entry (atomically),
// unregistering removes it. Registering fails, writing nothing, when the program's or the icon's
// path holds a control character that an entry cannot hold (XdgApplicationEntry::representable).
//
// Status: enabled while the entry exists and is not switched off (Hidden=true, or
// X-GNOME-Autostart-enabled=false, as desktop settings write when the user turns it off there);
// otherwise not registered. An entry that exists but cannot be read counts as not registered.
// Main thread only.
#include <QString>

#include <filesystem>

#include "platform/login/LoginItemService.h"

namespace orvella::login {

class XdgAutostartLoginItem final : public LoginItemService {
 public:
  // `executable`: what the entry starts (empty: this program's own file); `entry`: the entry's
  // path (empty: the standard one above).
  explicit XdgAutostartLoginItem(QString executable = {}, std::filesystem::path entry = {});

  static std::filesystem::path standardEntryPath();
  // The Exec line's value for `program`, quoted by the Desktop Entry rules.
  static QString execValue(const QString& program);

  const std::filesystem::path& entryPath() const { return entry_; }

  LoginItemStatus status() const override;
  bool registerApp() override;
  bool unregisterApp() override;

 private:
  QString executable() const;

  QString executable_;
  std::filesystem::path entry_;
};

}  // namespace orvella::login
