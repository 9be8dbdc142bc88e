#include "platform/bundle/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/bundle/Bundle.h"

namespace orvella {
namespace {

constexpr const char* kInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- the extension -->
<dict>
  <key>CFBundleIdentifier</key><string>dev.tessaly.orvella.cameraext</string>
  <key>CFBundleVersion</key>
  <string>12</string>
  <key>Count</key><integer>-7</integer>
  <key>Scale</key><real>0.5</real>
  <key>Flag</key><true/>
  <key>Name</key><string>A &amp; B &lt;c&gt;</string>
  <key>Empty</key><string/>
  <key>CMIOExtension</key>
  <dict>
    <key>CMIOExtensionMachServiceName</key><string>svc</string>
  </dict>
  <key>List</key><array><string>x</string><integer>2</integer></array>
</dict>
</plist>
)";

TEST(PropertyList, ReadsAnInfoDictionary) {
  auto p = PropertyList::parse(kInfo);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p->find("CFBundleVersion")->asString(), "12");
  EXPECT_EQ(*p->find("Count")->asInteger(), -7);
  EXPECT_EQ(*p->find("Scale")->asReal(), 0.5);
  EXPECT_TRUE(*p->find("Flag")->asBoolean());
  EXPECT_EQ(*p->find("Name")->asString(), "A & B <c>");
  EXPECT_EQ(*p->find("Empty")->asString(), "");
  EXPECT_EQ(*p->find("CMIOExtension")->find("CMIOExtensionMachServiceName")->asString(), "svc");
  ASSERT_TRUE(p->find("List")->asArray());
  EXPECT_EQ(p->find("List")->asArray()->size(), 2u);
  EXPECT_EQ(p->find("Missing"), nullptr);
  EXPECT_EQ(p->find("Count")->find("x"), nullptr);
}

TEST(PropertyList, RefusesMalformedInput) {
  const char* bad[] = {
      "",
      "<plist><dict><key>a</key><string>x</dict></plist>",  // unclosed string
      "not a property list at all",
      "<plist><dict><key>a</key><data>AAAA</data></dict></plist>",  // a kind of value we do not read
  };
  for (const char* text : bad) EXPECT_FALSE(PropertyList::parse(text)) << text;
  std::string deep = "<plist>";
  for (int i = 0; i < 100; ++i) deep += "<array>";
  for (int i = 0; i < 100; ++i) deep += "</array>";
  deep += "</plist>";
  EXPECT_FALSE(PropertyList::parse(deep));
}

TEST(Bundle, FindsItselfFromItsExecutableAndReadsItsInfo) {
  auto root = std::filesystem::temp_directory_path() / ("orvella-bundle-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "X.app" / "Contents" / "MacOS");
  std::ofstream(root / "X.app" / "Contents" / "Info.plist")
      << "<plist><dict><key>CFBundleExecutable</key><string>X</string></dict></plist>";
  auto bundle = Bundle::containing(root / "X.app" / "Contents" / "MacOS" / "X");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->path(), root / "X.app");
  EXPECT_EQ(bundle->executablePath(), root / "X.app" / "Contents" / "MacOS" / "X");
  EXPECT_FALSE(Bundle::containing(root / "bin" / "X"));
  std::ofstream(root / "X.app" / "Contents" / "Info.plist")
      << "<plist><dict><key>CFBundleExecutable</key><string>../../evil</string></dict></plist>";
  EXPECT_FALSE(Bundle(root / "X.app").executablePath());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace orvella
