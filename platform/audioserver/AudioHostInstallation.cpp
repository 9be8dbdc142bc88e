#include "platform/audioserver/AudioHostInstallation.h"

#include "platform/audioserver/SystemPlugInFolder.h"

namespace orvella::audioserver {
namespace {

// One argument of a unit's command line: quoted, with systemd's escapes for the quote, the
// backslash, its specifiers (%) and its variables ($).
std::string unitArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else if (c == '$') {
      quoted += "$$";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

AudioHostInstallation AudioHostInstallation::system() {
  return {kSystemPlugInFolder, "/usr/local/lib/orvella/AudioHost", "/usr/local/lib/systemd/user"};
}

std::vector<std::string> AudioHostInstallation::hostArguments() const {
  if (plugInFolder == std::filesystem::path(kSystemPlugInFolder)) return {};
  return {"--plugin-folder", plugInFolder.string()};
}

std::string AudioHostInstallation::unitText() const {
  std::string command = unitArgument(hostExecutable().string());
  for (const auto& argument : hostArguments()) command += " " + unitArgument(argument);
  return "[Unit]\n"
         "Description=Orvella Mic, the virtual microphone of Orvella\n"
         "After=pipewire.service\n"
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "ExecStart=" +
         command +
         "\n"
         "ExecReload=/bin/kill -HUP $MAINPID\n"
         "Restart=always\n"
         "RestartSec=2\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

}  // namespace orvella::audioserver
