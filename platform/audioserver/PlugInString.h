#pragma once
// The immutable, reference-counted UTF-8 string that crosses the plug-in interface: property
// values of string type are one reference (8 bytes) that the receiver owns and releases, and UID
// qualifiers are passed the same way. Constant strings live in static storage of the module that
// defines them and ignore retain and release. A counted string remembers the function of the
// module that made it, which frees it when the last reference goes.
//
// Threads: retain and release may be called from any thread; the text never changes.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace orvella::hal {

struct PlugInString {
  static constexpr std::int32_t kConstant = -1;

  mutable std::atomic<std::int32_t> retainCount;  // kConstant for static strings
  void (*deallocate)(const PlugInString*);
  const char* utf8;
  std::uint32_t length;

  std::string_view view() const { return {utf8, length}; }
};
using PlugInStringRef = const PlugInString*;
static_assert(sizeof(PlugInStringRef) == 8);

// Defines a constant string in static storage (constant-initialised, never freed).
#define ORVELLA_PLUGIN_STRING(name, text) \
  const ::orvella::hal::PlugInString name{::orvella::hal::PlugInString::kConstant, nullptr, text, sizeof(text) - 1}

namespace detail {
inline void deallocatePlugInString(const PlugInString* s) {
  s->~PlugInString();
  ::operator delete(const_cast<PlugInString*>(s));
}
}  // namespace detail

// A new string with one reference; null when memory runs out.
inline PlugInStringRef PlugInStringCreate(std::string_view text) {
  void* memory = ::operator new(sizeof(PlugInString) + text.size() + 1, std::nothrow);
  if (!memory) return nullptr;
  char* chars = static_cast<char*>(memory) + sizeof(PlugInString);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  chars[text.size()] = '\0';
  return new (memory) PlugInString{1, &detail::deallocatePlugInString, chars, std::uint32_t(text.size())};
}

inline PlugInStringRef PlugInStringRetain(PlugInStringRef s) {
  if (s && s->retainCount.load(std::memory_order_relaxed) != PlugInString::kConstant) {
    s->retainCount.fetch_add(1, std::memory_order_relaxed);
  }
  return s;
}

inline void PlugInStringRelease(PlugInStringRef s) {
  if (!s || s->retainCount.load(std::memory_order_relaxed) == PlugInString::kConstant) return;
  if (s->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) s->deallocate(s);
}

// Exact comparison: same bytes, case-sensitive. Two null references are equal.
inline bool PlugInStringEqual(PlugInStringRef a, PlugInStringRef b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->view() == b->view();
}

}  // namespace orvella::hal
