#pragma once
// The process-wide diagnostic log: "HH:mm:ss.SSS <message>" lines appended to
// /tmp/orvella-debug.log by one writer thread ("orvella.debuglog").
//
// log() may be called from any thread and returns at once: it hands the text to the writer
// under a short lock and never touches the file. The writer stamps each line with the local time
// at which it writes it. Lines of one thread keep their order.
//
// The file lies in a world-writable folder, so the writer opens it append-only, creates it with
// mode 0600, never follows a symlink and only appends to a regular file of our own user; any
// other file there makes it drop lines rather than write elsewhere.
#include <string>
#include <string_view>

namespace orvella::DebugLog {

void log(std::string message);

// Tests: where lines go (the default is "/tmp/orvella-debug.log"), and a wait until every line
// handed over so far has been written.
void setPathForTesting(std::string path);
void flush();

}  // namespace orvella::DebugLog

namespace orvella {

// Numbers in log lines: the shortest decimal text that reads back as the same value, a whole
// number with one decimal zero (-6 is "-6.0"), exponent form for very small or large magnitudes.
std::string logNumber(double value);
std::string logNumber(float value);
inline std::string logBool(bool value) { return value ? "true" : "false"; }

}  // namespace orvella
