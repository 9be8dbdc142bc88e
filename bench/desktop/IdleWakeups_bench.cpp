// The program idle: started as a user starts it on a desktop with a tray, its panel closed and no
// application reading "Orvella Camera" or "Orvella Mic", how often each of its threads wakes
// (voluntary and involuntary context switches from /proc over the measured seconds) and how much
// of a core it takes. The goal is asleep: no thread above one wake-up a second, apart from the
// timers the product needs (the audio side's 0.7 s tick).
//
// The desktop is an X server of its own (Xvfb; skipped without it); the tray is a stand-in
// StatusNotifierItem watcher on a private session bus, which Qt takes for a tray, so the program
// stays in the tray with its panel closed. (Qt's offscreen platform has no tray at all: there the
// panel is a window that opens at launch, so it is no idle run.) No PipeWire session: the devices
// are simulated, the camera too. ORVELLA_IDLE_SECONDS sets the measured time (10 s),
// ORVELLA_IDLE_PROGRAM another build of the program to measure (an earlier one, to compare).
//
// Counters: busiest_thread (wake-ups a second of the thread that woke most), total (all threads),
// cpu_percent, and busiest_vs_goal (the busiest thread against the one-a-second goal).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "bench/desktop/DesktopSession.h"

namespace {

using namespace orvella::bench;

struct ThreadSample {
  std::string name;
  long long switches = 0;
};

std::map<std::string, ThreadSample> sampleThreads(qint64 pid) {
  std::map<std::string, ThreadSample> threads;
  const QString task = QStringLiteral("/proc/%1/task").arg(pid);
  const QStringList tids = QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& tid : tids) {
    std::ifstream status((task + "/" + tid + "/status").toStdString());
    ThreadSample s;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) s.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos) s.switches += std::atoll(line.c_str() + line.find(':') + 1);
    }
    threads[tid.toStdString()] = s;
  }
  return threads;
}

double cpuSeconds(qint64 pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) stime = std::atoll(f.c_str());
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

void measure(benchmark::State& state, const char* platform) {
  ensureApplication();
  const char* secondsText = std::getenv("ORVELLA_IDLE_SECONDS");
  const double seconds = secondsText ? std::atof(secondsText) : 10;
  StandInWatcher watcher;
  Session session;
  const bool x11 = std::string(platform) == "xcb";
  QString error = startBus(session, watcher);
  if (error.isEmpty() && x11) error = startDisplay(session);
  if (!error.isEmpty()) {
    state.SkipWithError(error.toStdString().c_str());
    return;
  }
  QTemporaryDir home;
  prepareHome(home);

  for (auto _ : state) {
    QProcess program;
    program.setProcessEnvironment(programEnvironment(home, session, platform));
    program.setProcessChannelMode(QProcess::MergedChannels);
    const char* other = std::getenv("ORVELLA_IDLE_PROGRAM");
    program.start(QString::fromLocal8Bit(other ? other : ORVELLA_PROGRAM), {});
    QByteArray output;
    const bool running = pumpUntil(30000, [&] {
      output += program.readAll();
      return output.contains("Orvella running") || program.state() == QProcess::NotRunning;
    });
    if (!running || program.state() == QProcess::NotRunning) {
      state.SkipWithError(("the program did not start: " + output.toStdString()).c_str());
      return;
    }
    pumpUntil(3000, [] { return false; });  // settles: the tray icon, the first timers
    const qint64 pid = program.processId();
    const auto before = sampleThreads(pid);
    const double cpuBefore = cpuSeconds(pid);
    pumpUntil(static_cast<int>(seconds * 1000), [] { return false; });
    const auto after = sampleThreads(pid);
    const double cpu = cpuSeconds(pid) - cpuBefore;

    double total = 0, busiest = 0;
    std::string busiestName;
    for (const auto& [tid, s] : after) {
      auto it = before.find(tid);
      if (it == before.end()) continue;
      const double rate = double(s.switches - it->second.switches) / seconds;
      total += rate;
      if (rate > busiest) busiest = rate, busiestName = s.name + " " + tid;
      if (rate > 0.05) std::printf("  %-8s %-20s %6s %8.1f wake-ups/s\n", platform, s.name.c_str(), tid.c_str(), rate);
    }
    std::fflush(stdout);
    state.counters["busiest_thread"] = busiest;
    state.counters["total"] = total;
    state.counters["cpu_percent"] = cpu / seconds * 100;
    state.counters["busiest_vs_goal"] = busiest / 1.0;
    state.SetLabel("busiest: " + busiestName);

    program.terminate();
    if (!program.waitForFinished(10000)) program.kill();
  }
}

void BM_IdleX11(benchmark::State& state) { measure(state, "xcb"); }

BENCHMARK(BM_IdleX11)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
