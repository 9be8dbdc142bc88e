#pragma once
// The program's surroundings on a private desktop of a test's or a benchmark's own: its home,
// settings, data, runtime and extension folders in one folder of the run, simulated devices, no
// PipeWire session, the given session bus; the caller's own desktop, settings and program
// variables left out. The caller adds the display (DISPLAY or WAYLAND_DISPLAY) and Qt's platform.
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace orvella::ProgramEnvironment {

// The program's folders in `home`: config/orvella, data, runtime (the owner's only), extensions.
inline void makeFolders(const QString& home) {
  for (const char* dir : {"config/orvella", "data", "runtime", "extensions"}) QDir(home).mkpath(dir);
  QFile::setPermissions(QDir(home).filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QProcessEnvironment make(const QString& home, const QString& busAddress) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& name : env.keys()) {
    if (name.startsWith("XDG_") || name.startsWith("ORVELLA_") || name.startsWith("PIPEWIRE_") || name == "DISPLAY" ||
        name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM") {
      env.remove(name);
    }
  }
  const QDir folder(home);
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", folder.filePath("config"));
  env.insert("XDG_DATA_HOME", folder.filePath("data"));
  env.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
  env.insert("ORVELLA_RUNTIME_DIR", folder.filePath("runtime"));
  env.insert("ORVELLA_SYSEXT_DIR", folder.filePath("extensions"));
  env.insert("PIPEWIRE_RUNTIME_DIR", folder.filePath("runtime"));  // no PipeWire session there
  env.insert("ORVELLA_SIMULATED_CAMERA", "1");
  env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
  return env;
}

}  // namespace orvella::ProgramEnvironment
