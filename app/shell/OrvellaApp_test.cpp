#include "app/shell/OrvellaApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/audio/AudioInputManager.h"
#include "app/panels/MenuBarView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PresetFile.h"
#include "app/shell/PresetStore.h"
#include "app/video/CameraManager.h"
#include "app/video/VideoPipeline.h"
#include "app/shell/CoachMarkController.h"
#include "app/shell/OnboardingFallbackController.h"
#include "app/shell/ShellTestFixture.h"
#include "app/shell/UpdaterManager.h"
#include "platform/videocapture/FFmpeg.h"

namespace orvella {
namespace {

class OrvellaAppTest : public ShellTest {
 protected:
  // The model objects reach the system's extensions and media devices: keep them to folders of
  // this test's own, so that no extension installed on the machine is started.
  static std::filesystem::path root() {
    return std::filesystem::temp_directory_path() / ("orvella-app-test-" + std::to_string(::getpid()));
  }
  static void SetUpTestSuite() {
    std::filesystem::create_directories(root() / "runtime");
    std::filesystem::permissions(root() / "runtime", std::filesystem::perms::owner_all);
    ::setenv("ORVELLA_SYSEXT_DIR", (root() / "extensions").c_str(), 1);
    ::setenv("ORVELLA_RUNTIME_DIR", (root() / "runtime").c_str(), 1);
    // The preset file and the login item's autostart entry.
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(root()); }
};

TEST_F(OrvellaAppTest, TheSceneIsOneStatusItemWhosePanelHoldsTheRootView) {
  int built = 0;
  const PanelEnvironment* seen = nullptr;
  OrvellaApp app(*desktop_, [&](const PanelEnvironment& env) {
    ++built;
    seen = &env;
    return new QLabel("root");
  });
  EXPECT_EQ(app.statusItem().title(), "Orvella");
  EXPECT_EQ(app.statusItem().symbol(), "video.badge.waveform");
  EXPECT_EQ(app.environment().updater, &UpdaterManager::shared());
  EXPECT_TRUE(app.environment().camera);
  EXPECT_TRUE(app.environment().audio);
  EXPECT_TRUE(app.environment().presets);
  EXPECT_EQ(seen, &app.environment());

  QWidget* root = app.statusItem().content();
  for (int i = 0; i < 5; ++i) {
    app.statusItem().togglePanel();
    EXPECT_TRUE(app.statusItem().isPanelShown());
    app.statusItem().togglePanel();
    EXPECT_FALSE(app.statusItem().isPanelShown());
  }
  EXPECT_EQ(built, 1);
  EXPECT_EQ(app.statusItem().content(), root);  // the same view around the same objects
  EXPECT_EQ(desktop_->applicationWindows().size(), 2u);
}

// Runs Qt's event loop until done() holds; false after a generous deadline.
template <class Done>
bool turnEventLoopUntil(Done done) {
  QDeadlineTimer deadline(30000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The launch in steps, as the program launches on a desktop with a tray: what each step saw.
struct SteppedLaunch {
  std::vector<std::string> steps;
  OrvellaApp::LaunchSteps launchSteps() {
    return {[this] { steps.push_back("devices"); }, [this] { steps.push_back("launched"); }};
  }
};

TEST_F(OrvellaAppTest, LaunchesTheStatusItemFirstAndTheRestStepByStepFromTheEventLoop) {
  SteppedLaunch launch;
  const PanelEnvironment* env = nullptr;
  OrvellaApp* launching = nullptr;
  std::vector<std::string> answered;  // a request that came in during a step (the tray's, for the icon)
  OrvellaApp::LaunchSteps steps = launch.launchSteps();
  steps.devices = [&] {
    launch.steps.push_back("devices");
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] { answered.push_back(launching->environment().camera ? "after the camera" : "before the camera"); },
        Qt::QueuedConnection);
  };
  OrvellaApp app(*desktop_, std::move(steps), [&](const PanelEnvironment& e) {
    launch.steps.push_back("content");
    env = &e;
    return new QLabel("root");
  });
  launching = &app;
  EXPECT_EQ(app.statusItem().title(), "Orvella");
  EXPECT_FALSE(app.isLaunched());
  EXPECT_TRUE(launch.steps.empty());
  EXPECT_FALSE(app.environment().camera);
  EXPECT_EQ(app.statusItem().content(), nullptr);

  ASSERT_TRUE(turnEventLoopUntil([&] { return app.isLaunched(); }));
  EXPECT_EQ(launch.steps, (std::vector<std::string>{"devices", "content", "launched"}));
  EXPECT_EQ(answered, (std::vector<std::string>{"before the camera"})) << "answered before the next step";
  ASSERT_EQ(env, &app.environment());
  EXPECT_TRUE(env->camera && env->audio && env->presets && env->updater);
  EXPECT_TRUE(app.statusItem().content());
  EXPECT_FALSE(app.statusItem().isPanelShown());
  EXPECT_TRUE(app.statusItem().panelWidget()->testAttribute(Qt::WA_WState_Created)) << "the panel's window waits made";
}

TEST_F(OrvellaAppTest, APanelWantedBeforeTheLaunchEndsFinishesTheLaunchFirstAndOnlyOnce) {
  SteppedLaunch launch;
  OrvellaApp app(*desktop_, launch.launchSteps());
  app.statusItem().togglePanel();  // a click on the icon at once
  EXPECT_TRUE(app.isLaunched());
  EXPECT_TRUE(app.statusItem().isPanelShown());
  EXPECT_TRUE(qobject_cast<MenuBarView*>(app.statusItem().content()));
  EXPECT_TRUE(app.environment().camera->panelVisible());
  EXPECT_EQ(launch.steps, (std::vector<std::string>{"devices", "launched"}));
  // Past the moment the launch would have gone on by itself: nothing runs twice.
  bool past = false;
  QTimer::singleShot(200, &app, [&] { past = true; });
  ASSERT_TRUE(turnEventLoopUntil([&] { return past; }));
  EXPECT_EQ(launch.steps, (std::vector<std::string>{"devices", "launched"}));
}

TEST_F(OrvellaAppTest, AQuitBeforeTheLaunchEndsEndsTheLaunch) {
  SteppedLaunch launch;
  SteppedLaunch control;  // launched beside it, not quit: its steps show the loop went on
  OrvellaApp app(*desktop_, launch.launchSteps());
  app.shutDown();
  {
    OrvellaApp other(*desktop_, control.launchSteps());
    ASSERT_TRUE(turnEventLoopUntil([&] { return other.isLaunched(); }));
  }
  EXPECT_EQ(control.steps, (std::vector<std::string>{"devices", "launched"}));
  EXPECT_TRUE(launch.steps.empty());
  EXPECT_FALSE(app.isLaunched());
  EXPECT_FALSE(app.environment().camera);
}

// Whether a library whose file name begins with `name` is mapped into this process.
bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/" + name) != std::string::npos) return true;
  }
  return false;
}

// The program's last launch step starts loading FFmpeg's libraries in the background (main()).
// Here the background queue runs only when the test lets it (the fixture's loop), so the load is
// still waiting to begin when the app quits, as after a quit right after the launch: the quit drops
// it, and it never begins while the process ends. Without the quit, the same load takes place (each
// in a process of its own: a process loads the libraries once).
TEST_F(OrvellaAppTest, AQuitRightAfterTheLaunchDropsTheLibrariesBackgroundLoadNotYetBegun) {
  ASSERT_FALSE(mapped("libavformat.so")) << "this test needs a process that has not loaded FFmpeg yet";
  OrvellaApp app(*desktop_, {{}, [] { ff::preload(); }});
  ASSERT_TRUE(turnEventLoopUntil([&] { return app.isLaunched(); }));
  app.shutDown();
  loop_.runUntilIdle();
  EXPECT_FALSE(mapped("libavutil.so"));
  EXPECT_FALSE(mapped("libavformat.so"));
}

TEST_F(OrvellaAppTest, ALaunchThatGoesOnLoadsTheLibrariesInTheBackground) {
  ASSERT_FALSE(mapped("libavformat.so")) << "this test needs a process that has not loaded FFmpeg yet";
  OrvellaApp app(*desktop_, {{}, [] { ff::preload(); }});
  ASSERT_TRUE(turnEventLoopUntil([&] { return app.isLaunched(); }));
  EXPECT_FALSE(mapped("libavformat.so")) << "the load waits for the background queue";
  loop_.runUntilIdle();
  EXPECT_TRUE(mapped("libavutil.so"));
  EXPECT_TRUE(mapped("libavformat.so"));
}

TEST_F(OrvellaAppTest, TheDelegateQueuesTheOnboardingAndReturnsFirst) {
  OrvellaApp app(*desktop_);
  AppDelegate delegate;
  delegate.applicationDidFinishLaunching();
  EXPECT_FALSE(defaults_->contains(MenuBarOnboarding::kShownKey));
  loop_.runUntilIdle();
  EXPECT_TRUE(defaults_->boolForKey(MenuBarOnboarding::kShownKey));
  ASSERT_TRUE(MenuBarOnboarding::coachMarkForTesting());
  EXPECT_TRUE(MenuBarOnboarding::coachMarkForTesting()->isVisible());
}

TEST_F(OrvellaAppTest, OnLaterLaunchesOnlyTheStatusItemShows) {
  defaults_->setBool(MenuBarOnboarding::kShownKey, true);
  OrvellaApp app(*desktop_);
  AppDelegate().applicationDidFinishLaunching();
  loop_.advanceSeconds(3);
  EXPECT_FALSE(MenuBarOnboarding::coachMarkForTesting());
  EXPECT_EQ(MenuBarOnboarding::fallbackForTesting(), nullptr);
  EXPECT_FALSE(app.statusItem().isPanelShown());
}

TEST_F(OrvellaAppTest, ThePanelIsTheMenuBarViewAndItsOpeningDrivesBothManagers) {
  OrvellaApp app(*desktop_);
  auto* view = qobject_cast<MenuBarView*>(app.statusItem().content());
  ASSERT_TRUE(view);
  const PanelEnvironment& env = app.environment();
  EXPECT_FALSE(env.camera->panelVisible());
  EXPECT_FALSE(env.audio->panelVisible());

  app.statusItem().showPanel();
  EXPECT_TRUE(env.camera->panelVisible());
  EXPECT_TRUE(env.audio->panelVisible());
  app.statusItem().closePanel();
  EXPECT_FALSE(env.camera->panelVisible());
  EXPECT_FALSE(env.audio->panelVisible());
}

TEST_F(OrvellaAppTest, QuittingWithThePanelOpenRemovesTheViewsThenStopsBothEngines) {
  auto app = std::make_unique<OrvellaApp>(*desktop_);
  CameraManager& camera = *app->environment().camera;
  AudioInputManager& audio = *app->environment().audio;
  app->statusItem().showPanel();
  loop_.advanceSeconds(1);
  ASSERT_GT(camera.pipeline().frameCounter(), 0) << "the camera runs while the panel is open";
  ASSERT_EQ(log_.linesStartingWith("rebuildEngine: shouldRun=true").size(), 1u);
  const auto rebuilds = log_.linesStartingWith("rebuildEngine:").size();

  app->shutDown();
  EXPECT_EQ(app->statusItem().content(), nullptr) << "the views went first";
  EXPECT_FALSE(app->statusItem().isPanelShown());
  const auto frames = camera.pipeline().frameCounter();
  // What would start them again reaches engines that stay stopped.
  camera.setPanelVisible(true);
  audio.setPanelVisible(true);
  audio.rebuildEngine();
  loop_.advanceSeconds(2);
  EXPECT_EQ(camera.pipeline().frameCounter(), frames);
  EXPECT_EQ(log_.linesStartingWith("rebuildEngine:").size(), rebuilds) << "neither the panel's closing nor a rebuild";
  app.reset();  // the model objects go after their views; nothing is told of the panel's end
}

TEST_F(OrvellaAppTest, ShowWhereTheIconIsClosesThePanelBeforeTheOnboarding) {
  defaults_->setBool(MenuBarOnboarding::kShownKey, true);
  OrvellaApp app(*desktop_);
  auto* view = qobject_cast<MenuBarView*>(app.statusItem().content());
  ASSERT_TRUE(view);
  app.statusItem().showPanel();
  QAction* locate = nullptr;
  for (QAction* item : view->moreMenu()->actions()) {
    if (item->text() == "Show Where Orvella's Icon Is") locate = item;
  }
  ASSERT_TRUE(locate);
  EXPECT_TRUE(locate->isVisible()) << "offered where the tray shows the icon";
  locate->trigger();
  EXPECT_FALSE(app.statusItem().isPanelShown());
  EXPECT_FALSE(app.environment().camera->panelVisible());
  EXPECT_FALSE(app.environment().audio->panelVisible());
  loop_.runUntilIdle();
  EXPECT_TRUE(MenuBarOnboarding::coachMarkForTesting());
}

TEST_F(OrvellaAppTest, WithoutATrayThePanelIsAWindowThatOpensAtLaunchAndSaysHowToComeBack) {
  desktop_->setHasSystemTray(false);
  desktop_->setStatusItemFrame({});
  OrvellaApp app(*desktop_);
  AppDelegate().applicationDidFinishLaunching();
  desktop::StatusItem& item = app.statusItem();
  ASSERT_TRUE(item.isWindowMode());
  EXPECT_TRUE(item.isPanelShown()) << "the window is how the user meets the program";
  EXPECT_FALSE(item.panelWidget()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(app.environment().camera->panelVisible());

  // The first launch explains how to reach Orvella here, at once, with no search for an icon.
  loop_.runUntilIdle();
  EXPECT_FALSE(MenuBarOnboarding::coachMarkForTesting());
  ASSERT_TRUE(MenuBarOnboarding::fallbackForTesting());
  QWidget* fallback = MenuBarOnboarding::fallbackForTesting()->window();
  ASSERT_TRUE(fallback);
  QStringList texts;
  for (auto* label : fallback->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.join(' ').contains("application menu")) << texts.join('|').toStdString();

  // Nothing in the window's menu closes it for a help about an icon that is not there.
  auto* view = qobject_cast<MenuBarView*>(item.content());
  ASSERT_TRUE(view);
  view->moreMenu()->popup(QPoint(0, 0));
  EXPECT_FALSE(view->locateItem()->isVisible());
  view->moreMenu()->hide();

  // Closing the window leaves the program running; the engines follow the panel.
  item.closePanel();
  EXPECT_FALSE(app.environment().camera->panelVisible());
  item.showPanel();
  EXPECT_TRUE(item.isPanelShown());
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string deepArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The program starts with whatever preset file it finds; the presets that cannot be read are kept
// beside the new file once the user saves.
TEST_F(OrvellaAppTest, StartsWithEveryHostilePresetFileAndKeepsWhatItHeld) {
  const auto folder = root() / "data" / "Orvella";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"deep nesting", R"({"camera":)" + deepArrays(60000) + R"(,"mic":[]})"},
      {"over the size limit", R"({"camera":[],"mic":[],"x":")" + std::string(PresetFile::kMaxFileBytes, 'x') + R"("})"},
      {"invalid UTF-8", "{\"camera\":[],\"mic\":[],\"selectedMic\":\"\xed\xa0\x80\"}"},
      {"NaN", R"({"camera":[],"mic":[],"x":NaN})"},
      {"a wrong type", R"({"camera":"none","mic":[]})"},
      {"an integer out of range", R"({"camera":[{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"c","uvcControls":{"zoomAbsolute":-9223372036854775809},"adjustments":{}}],"mic":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    writeFile(folder / "presets.json", c.text);
    OrvellaApp app(*desktop_);
    PresetStore& presets = *app.environment().presets;
    EXPECT_TRUE(presets.cameraPresets().empty());
    EXPECT_TRUE(presets.micPresets().empty());
    presets.saveMicPreset("After the damage", *app.environment().audio);
    EXPECT_EQ(readFile(folder / "presets.unreadable.json"), c.text);
    EXPECT_EQ(PresetFile(PresetFile::locationIn(root() / "data")).load()->mic.at(0).name, "After the damage");
  }
  // A folder where the file belongs.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "presets.json" / "inside");
  OrvellaApp app(*desktop_);
  app.environment().presets->saveMicPreset("After the damage", *app.environment().audio);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "presets.unreadable.json" / "inside"));
}

// The same for the settings file: the model objects restore from whatever they find, and a file
// the store cannot read is kept aside before the start-up's own writes replace it.
TEST_F(OrvellaAppTest, StartsWithEveryHostileSettingsFileAndKeepsWhatItHeld) {
  const auto file = root() / "settings" / "defaults.json";
  auto dataOf = [](const std::string& text) {
    std::string list;
    for (unsigned char c : text) list += (list.empty() ? "" : ",") + std::to_string(c);
    return R"({"data":[)" + list + "]}";
  };
  struct Case {
    const char* what;
    std::string text;
    bool keptAside;  // the whole file could not be read
  } cases[] = {
      {"deep nesting", R"({"outputResolution":{"string":"hd720"},"x":)" + deepArrays(60000) + "}", true},
      {"over the size limit", R"({"outputResolution":{"string":")" + std::string(FileDefaults::kMaxFileBytes, 'h') + R"("}})", true},
      {"a trailing comma", R"({"outputResolution":{"string":"hd720"},})", true},
      {"invalid UTF-8", "{\"lastCameraID\":{\"string\":\"\xc0\xaf\"}}", true},
      {"Infinity", R"({"makeupGainDB":{"double":Infinity}})", true},
      {"deep JSON inside the stored equaliser", R"({"eqSettings":)" + dataOf(deepArrays(60000)) + "}", false},
      {"deep JSON inside the stored noise settings", R"({"noiseSettings":)" + dataOf("{\"gateDB\":" + deepArrays(60000) + "}") + "}", false},
      {"deep JSON inside the stored picture", R"({"videoAdjustments":)" + dataOf(deepArrays(60000)) + "}", false},
      {"wrong types and out-of-range numbers",
       R"({"mirrorPreview":{"bool":"no"},"lastActivatedExtensionBuild":{"int":18446744073709551615},"eqSettings":{"data":[4294967419]}})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file.parent_path());
    writeFile(file, c.text);
    auto defaults = std::make_shared<FileDefaults>(file);
    DefaultsStore::setStandard(defaults);
    {
      OrvellaApp app(*desktop_);
      EXPECT_EQ(app.environment().audio->eq(), EQSettings{});
      EXPECT_EQ(app.environment().camera->adjustments(), VideoAdjustments{});
      EXPECT_TRUE(app.environment().camera->mirrorPreview());
    }
    ASSERT_TRUE(defaults->flush());
    if (c.keptAside) {
      EXPECT_EQ(readFile(file.parent_path() / "defaults.unreadable.json"), c.text);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "defaults.unreadable.json"));
    }
    // The start-up wrote its settings in the file's own form.
    EXPECT_TRUE(FileDefaults(file).contains("eqSettings"));
    DefaultsStore::setStandard(defaults_);
  }
  // Entries that did not read back stay as they were; the start-up rewrote only what it owns.
  const std::string written = readFile(file);
  EXPECT_NE(written.find(R"("bool": "no")"), std::string::npos) << written;
  EXPECT_NE(written.find("18446744073709551615"), std::string::npos) << written;
}

}  // namespace
}  // namespace orvella
