/*
 * Serves a test's V4L2 ioctls from a table of controls, all under one mutex. `call` counts each
 * request and applies an unplug or a failure the test has set. It then answers the capability
 * query, the control ioctls and the extension unit queries, changes `current` values and logs each
 * successful write. `find` hides controls that were made to fail, so every control ioctl reports
 * them through the same error path. `check` applies the read-only, inactive, menu, range and step
 * rules before anything is stored, and the observer methods read the same state under the same
 * lock.
 */
#include "platform/usb/FakeUvcVideoNode.h"

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/usb/UvcRequestCode.h"

namespace orvella::usb {

using Control = FakeUvcVideoNode::Control;

Control Control::integer(std::uint32_t id, std::int32_t min, std::int32_t max, std::int32_t step, std::int32_t def) {
  Control c;
  c.id = id;
  c.type = V4L2_CTRL_TYPE_INTEGER;
  c.minimum = min;
  c.maximum = max;
  c.step = step;
  c.defaultValue = def;
  return c;
}

Control Control::boolean(std::uint32_t id, bool def) {
  // A boolean is an integer control limited to 0..1 with step 1, so through the integer rules in
  // `check` a write of 5 clamps to 1.
  Control c = integer(id, 0, 1, 1, def ? 1 : 0);
  c.type = V4L2_CTRL_TYPE_BOOLEAN;
  return c;
}

Control Control::menuOf(std::uint32_t id, std::vector<std::int32_t> entries, std::int32_t def) {
  // The range spans the smallest and largest entries, e.g. entries {1, 2, 8} give 1..8, but writes
  // are checked against the entries themselves, not against the range.
  Control c = integer(id, *std::min_element(entries.begin(), entries.end()),
                      *std::max_element(entries.begin(), entries.end()), 1, def);
  c.type = V4L2_CTRL_TYPE_MENU;
  c.menu = std::move(entries);
  return c;
}

Control Control::governedBy(std::uint32_t automaticID, std::vector<std::int32_t> manual) const {
  // Returns a changed copy, so one base control can be used ungoverned or governed by different
  // automatic controls.
  Control c = *this;
  c.automatic = automaticID;
  c.manualValues = std::move(manual);
  return c;
}

FakeUvcVideoNode::FakeUvcVideoNode(Config config) : config_(std::move(config)) {}

V4L2Ioctl FakeUvcVideoNode::ioctl() {
  // The callable holds a shared_ptr to the node, so the node must already be owned by a
  // shared_ptr, and it stays alive as long as any copy of the callable does.
  return [self = shared_from_this()](unsigned long request, void* arg) { return self->call(request, arg); };
}

void FakeUvcVideoNode::failCalls(unsigned long request, int error) {
  std::lock_guard lock(mutex_);
  if (error == 0) {
    failures_.erase(request);
  } else {
    // A later call replaces an earlier error for the same request.
    failures_[request] = error;
  }
}

void FakeUvcVideoNode::failControl(std::uint32_t id, int error) {
  std::lock_guard lock(mutex_);
  if (error == 0) {
    controlFailures_.erase(id);
  } else {
    controlFailures_[id] = error;
  }
}

void FakeUvcVideoNode::unplug() {
  std::lock_guard lock(mutex_);
  unplugged_ = true;
}

void FakeUvcVideoNode::setCurrent(std::uint32_t id, std::int32_t value) {
  std::lock_guard lock(mutex_);
  // Unknown ids, and controls made to fail, are ignored.
  if (Control* c = find(id)) c->current = value;
}

void FakeUvcVideoNode::addExtensionControl(std::uint8_t unit, std::uint8_t selector, std::vector<std::uint8_t> value) {
  std::lock_guard lock(mutex_);
  extension_[{unit, selector}] = std::move(value);
}

std::optional<std::int32_t> FakeUvcVideoNode::current(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : config_.controls) {
    // Reads the table directly, so a control made to fail with `failControl` still reports its
    // value here; a control never written reports its default.
    if (c.id == id) return c.current.value_or(c.defaultValue);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> FakeUvcVideoNode::extensionValue(std::uint8_t unit, std::uint8_t selector) const {
  std::lock_guard lock(mutex_);
  auto it = extension_.find({unit, selector});
  // An unregistered unit and selector gives an empty vector.
  return it == extension_.end() ? std::vector<std::uint8_t>{} : it->second;
}

std::vector<std::vector<std::pair<std::uint32_t, std::int32_t>>> FakeUvcVideoNode::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int FakeUvcVideoNode::calls(unsigned long request) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(request);
  return it == calls_.end() ? 0 : it->second;
}

Control* FakeUvcVideoNode::find(std::uint32_t id) {
  // A control made to fail looks absent to every ioctl, and `missing` then reports the error that
  // was set for it instead of EINVAL.
  if (controlFailures_.count(id)) return nullptr;
  for (auto& c : config_.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

bool FakeUvcVideoNode::isInactive(const Control& control) const {
  // A control with no governing automatic control is always active, and so is one whose automatic
  // control is not in the table.
  if (control.automatic == 0) return false;
  for (const auto& c : config_.controls) {
    if (c.id != control.automatic) continue;
    const std::int32_t mode = c.current.value_or(c.defaultValue);
    // Inactive when the automatic control's value (its default if never set) is not among the
    // manual values. For example, manual values {1} with the automatic control at 3 make the
    // control inactive, so writes get EACCES.
    return std::find(control.manualValues.begin(), control.manualValues.end(), mode) == control.manualValues.end();
  }
  return false;
}

// Whether `value` can be written, brought to the range and step as the driver brings it.
int FakeUvcVideoNode::check(Control& control, std::int32_t& value) const {
  // Returns 0 or an errno and may change `value` in place, so callers store and report the
  // adjusted value.
  if (control.flags & V4L2_CTRL_FLAG_READ_ONLY) return EACCES;
  if (isInactive(control)) return EACCES;
  if (control.type == V4L2_CTRL_TYPE_MENU) {
    // Menu values are matched exactly and are never clamped or rounded.
    return std::find(control.menu.begin(), control.menu.end(), value) == control.menu.end() ? EINVAL : 0;
  }
  value = std::clamp(value, control.minimum, control.maximum);
  const std::int32_t step = std::max(control.step, 1);
  // Rounds half up to the nearest step counted from the minimum, with a step of 0 or less counting
  // as 1. With minimum 0, maximum 255 and step 10, a write of 14 becomes 10. A write of 257 clamps
  // to 255, rounds to 260, and then drops one step to 250 on the next line.
  value = control.minimum + (value - control.minimum + step / 2) / step * step;
  if (value > control.maximum) value -= step;
  return 0;
}

int FakeUvcVideoNode::call(unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  // Every request is counted, including those that then fail.
  ++calls_[request];
  auto fail = [](int error) {
    errno = error;
    return -1;
  };
  // A control made to fail answers with its error wherever it is asked for.
  auto missing = [&](std::uint32_t id) {
    auto it = controlFailures_.find(id);
    return fail(it == controlFailures_.end() ? EINVAL : it->second);
  };
  // Unplugging takes precedence over any failure a test set for the request.
  if (unplugged_) return fail(ENODEV);
  if (auto it = failures_.find(request); it != failures_.end()) return fail(it->second);

  // The capability query comes before the metadata check, so a metadata node still answers it.
  // device_caps describes this node alone, while capabilities covers the whole device.
  if (request == VIDIOC_QUERYCAP) {
    auto* cap = static_cast<v4l2_capability*>(arg);
    *cap = {};
    std::strncpy(reinterpret_cast<char*>(cap->driver), "uvcvideo", sizeof cap->driver - 1);
    std::strncpy(reinterpret_cast<char*>(cap->card), config_.card.c_str(), sizeof cap->card - 1);
    cap->device_caps = (config_.metadata ? V4L2_CAP_META_CAPTURE : V4L2_CAP_VIDEO_CAPTURE) | V4L2_CAP_STREAMING;
    cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    return 0;
  }
  if (config_.metadata) return fail(ENOTTY);

  switch (request) {
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      const Control* c = find(q->id);
      if (!c) return missing(q->id);
      q->type = c->type;
      q->minimum = c->minimum;
      q->maximum = c->maximum;
      q->step = c->step;
      q->default_value = c->defaultValue;
      // The inactive flag is worked out from the governing control's current value on each query;
      // it is not stored.
      q->flags = c->flags | (isInactive(*c) ? V4L2_CTRL_FLAG_INACTIVE : 0);
      return 0;
    }
    case VIDIOC_QUERYMENU: {
      auto* m = static_cast<v4l2_querymenu*>(arg);
      const Control* c = find(m->id);
      if (!c) return missing(m->id);
      // The menu entries double as the valid indices, so an index not in the list is EINVAL, as is
      // any query on a non-menu control.
      if (c->type != V4L2_CTRL_TYPE_MENU ||
          std::find(c->menu.begin(), c->menu.end(), static_cast<std::int32_t>(m->index)) == c->menu.end()) {
        return fail(EINVAL);
      }
      std::strncpy(reinterpret_cast<char*>(m->name), "entry", sizeof m->name - 1);
      return 0;
    }
    case VIDIOC_G_CTRL: {
      auto* v = static_cast<v4l2_control*>(arg);
      const Control* c = find(v->id);
      if (!c) return missing(v->id);
      if (c->flags & V4L2_CTRL_FLAG_WRITE_ONLY) return fail(EACCES);
      v->value = c->current.value_or(c->defaultValue);
      return 0;
    }
    case VIDIOC_S_CTRL: {
      auto* v = static_cast<v4l2_control*>(arg);
      Control* c = find(v->id);
      if (!c) return missing(v->id);
      // The adjusted value goes back into the caller's struct, so the caller sees what was stored.
      if (int error = check(*c, v->value)) return fail(error);
      c->current = v->value;
      // Each S_CTRL is logged as its own one-entry write.
      writes_.push_back({{v->id, v->value}});
      return 0;
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS: {
      auto* call = static_cast<v4l2_ext_controls*>(arg);
      const bool isSet = request == VIDIOC_S_EXT_CTRLS;
      // First pass: every control is looked up and, for a set, checked before any value is stored,
      // so one failing control leaves all of them unchanged, with error_idx naming the one that
      // failed.
      std::vector<std::pair<Control*, std::int32_t>> values;
      for (std::uint32_t i = 0; i < call->count; ++i) {
        v4l2_ext_control& e = call->controls[i];
        Control* c = find(e.id);
        call->error_idx = i;
        if (!c) return missing(e.id);
        std::int32_t value = c->current.value_or(c->defaultValue);
        if (isSet) {
          value = e.value;
          if (int error = check(*c, value)) return fail(error);
        }
        values.emplace_back(c, value);
      }
      // On success error_idx equals the count. The second pass returns each value (the current one
      // for a get, the adjusted one for a set) and stores and logs the set values as a single
      // write entry.
      call->error_idx = call->count;
      std::vector<std::pair<std::uint32_t, std::int32_t>> written;
      for (std::uint32_t i = 0; i < call->count; ++i) {
        call->controls[i].value = values[i].second;
        if (isSet) {
          values[i].first->current = values[i].second;
          written.emplace_back(values[i].first->id, values[i].second);
        }
      }
      if (isSet) writes_.push_back(std::move(written));
      return 0;
    }
    case UVCIOC_CTRL_QUERY: {
      auto* q = static_cast<uvc_xu_control_query*>(arg);
      auto it = extension_.find({q->unit, q->selector});
      // A unit and selector never added with `addExtensionControl` is ENOENT.
      if (it == extension_.end()) return fail(ENOENT);
      std::vector<std::uint8_t>& value = it->second;
      switch (q->query) {
        case uvc::kGetCur:
          // GET_CUR and SET_CUR need the buffer size to equal the stored length exactly. SET_CUR
          // replaces the stored bytes, which `extensionValue` then returns.
          if (q->size != value.size()) return fail(EINVAL);
          std::copy(value.begin(), value.end(), q->data);
          return 0;
        case uvc::kSetCur:
          if (q->size != value.size()) return fail(EINVAL);
          std::copy(q->data, q->data + q->size, value.begin());
          return 0;
        case uvc::kGetLen:
          if (q->size != 2) return fail(EINVAL);
          // The length goes out low byte first, e.g. a 300-byte value gives 0x2C and then 0x01.
          q->data[0] = static_cast<std::uint8_t>(value.size());
          q->data[1] = static_cast<std::uint8_t>(value.size() >> 8);
          return 0;
        case uvc::kGetInfo:
          if (q->size != 1) return fail(EINVAL);
          q->data[0] = 0x03;
          return 0;
        default:
          // Any other query is EPIPE.
          return fail(EPIPE);
      }
    }
    default:
      return fail(ENOTTY);
  }
}

}  // namespace orvella::usb
