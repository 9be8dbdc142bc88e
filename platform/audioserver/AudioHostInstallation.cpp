#include "platform/audioserver/AudioHostInstallation.h"

#include "platform/audioserver/SystemPlugInFolder.h"
#include "platform/text/Utf8.h"

namespace orvella::audioserver {
namespace {

// One word of a unit's command line, double-quoted by systemd's rules: the quote and the
// backslash escaped by a backslash, control characters as C escapes (a raw line feed or carriage
// return would end the directive and start another), bytes that are not UTF-8 as \xNN (systemd
// ignores a whole directive that is not UTF-8 clean, noncharacters included, and unescapes the
// word to the same bytes), and % doubled (systemd expands its specifiers in every word). systemd
// also expands variables in the arguments, where a literal $ is written $$, but takes the
// command's path as it stands (there $$ would stay two dollars). A command whose path holds a
// quote, a backslash or a control character systemd refuses to run (the unit then fails to start
// and the host is run as the program's child); an argument may hold any of them.
std::string unitWord(const std::string& text, bool command) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = utf8::sequenceLength(std::string_view(text).substr(at), utf8::Noncharacters::refused);
      if (length > 0) {
        quoted.append(text, at, length);
        at += length - 1;
        continue;
      }
    }
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (byte < 0x20 || byte >= 0x7f) {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xf];
    } else if (c == '%') {
      quoted += "%%";
    } else if (c == '$' && !command) {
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
  std::string command = unitWord(hostExecutable().string(), true);
  for (const auto& argument : hostArguments()) command += " " + unitWord(argument, false);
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
