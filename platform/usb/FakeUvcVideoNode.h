#pragma once
// A webcam's V4L2 node under uvcvideo, for tests: answers the capability query and the control
// ioctls (QUERYCTRL, QUERYMENU, G/S_CTRL, G/S_EXT_CTRLS, UVCIOC_CTRL_QUERY) from a table of
// controls the way the driver does. A write is clamped to the range and rounded to the step from
// the minimum; a menu value without an entry, or an unknown control, is EINVAL; a write to a
// read-only control, or to a manual control while the automatic control governing it is on (the
// camera's "wrong state" refusal), is EACCES; a manual control is flagged inactive meanwhile.
// A metadata node answers the capability query only (ENOTTY for the rest). Tests make calls fail
// with an errno, unplug the node (ENODEV from then on), and read what was written.
//
// Threads: any (`mutex_` guards everything).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/v4l2/V4L2Node.h"

namespace orvella::usb {

class FakeUvcVideoNode : public std::enable_shared_from_this<FakeUvcVideoNode> {
 public:
  struct Control {
    std::uint32_t id = 0;
    std::uint32_t type = 0;  // V4L2_CTRL_TYPE_INTEGER, _BOOLEAN or _MENU
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t step = 1;
    std::int32_t defaultValue = 0;
    std::uint32_t flags = 0;
    std::vector<std::int32_t> menu;  // the entries QUERYMENU answers
    // Manual while control `automatic` holds one of `manualValues` (no `automatic`: always).
    std::uint32_t automatic = 0;
    std::vector<std::int32_t> manualValues;
    std::optional<std::int32_t> current;  // none: the default

    static Control integer(std::uint32_t id, std::int32_t min, std::int32_t max, std::int32_t step, std::int32_t def);
    static Control boolean(std::uint32_t id, bool def);
    static Control menuOf(std::uint32_t id, std::vector<std::int32_t> entries, std::int32_t def);
    // Governed by `automatic`, manual while it holds one of `manualValues`.
    Control governedBy(std::uint32_t automaticID, std::vector<std::int32_t> manual) const;
  };

  struct Config {
    std::string card = "USB Camera";
    bool metadata = false;  // uvcvideo's second node of a camera
    std::vector<Control> controls;
  };

  explicit FakeUvcVideoNode(Config config);

  // The node as an opened file's ioctl calls; keeps the node alive.
  V4L2Ioctl ioctl();

  // --- what happens to the node
  // Every later call of `request` fails with `error` (0: answers again).
  void failCalls(unsigned long request, int error);
  // Every later call touching control `id` fails with `error` (0: answers again).
  void failControl(std::uint32_t id, int error);
  // Gone: every later call fails with ENODEV.
  void unplug();
  // The camera changes a value itself.
  void setCurrent(std::uint32_t id, std::int32_t value);
  // An extension unit's control with its current bytes.
  void addExtensionControl(std::uint8_t unit, std::uint8_t selector, std::vector<std::uint8_t> value);

  // --- what a test observes
  std::optional<std::int32_t> current(std::uint32_t id) const;
  std::vector<std::uint8_t> extensionValue(std::uint8_t unit, std::uint8_t selector) const;
  // The values each successful write call set, in order (one entry per call).
  std::vector<std::vector<std::pair<std::uint32_t, std::int32_t>>> writes() const;
  int calls(unsigned long request) const;

 private:
  int call(unsigned long request, void* arg);
  Control* find(std::uint32_t id);
  bool isInactive(const Control& control) const;
  int check(Control& control, std::int32_t& value) const;

  mutable std::mutex mutex_;
  Config config_;
  std::map<unsigned long, int> failures_;
  std::map<std::uint32_t, int> controlFailures_;
  std::map<unsigned long, int> calls_;
  bool unplugged_ = false;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<std::uint8_t>> extension_;
  std::vector<std::vector<std::pair<std::uint32_t, std::int32_t>>> writes_;
};

}  // namespace orvella::usb
