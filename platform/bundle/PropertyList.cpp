#include "platform/bundle/PropertyList.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <plist/plist.h>

#include "platform/files/FileAccess.h"

namespace orvella {

PropertyList PropertyList::string(std::string s) {
  PropertyList p;
  p.value_ = std::move(s);
  return p;
}
PropertyList PropertyList::integer(std::int64_t v) {
  PropertyList p;
  p.value_ = v;
  return p;
}
PropertyList PropertyList::real(double v) {
  PropertyList p;
  p.value_ = v;
  return p;
}
PropertyList PropertyList::boolean(bool v) {
  PropertyList p;
  p.value_ = v;
  return p;
}
PropertyList PropertyList::dictionary(Dictionary d) {
  PropertyList p;
  p.value_ = std::move(d);
  return p;
}
PropertyList PropertyList::array(Array a) {
  PropertyList p;
  p.value_ = std::move(a);
  return p;
}

const PropertyList* PropertyList::find(std::string_view key) const {
  const Dictionary* d = asDictionary();
  if (!d) return nullptr;
  for (const auto& [k, v] : *d) {
    if (k == key) return &v;
  }
  return nullptr;
}

namespace {

using PlistPtr = std::unique_ptr<void, decltype(&plist_free)>;

// libplist builds, frees and (for binary lists) parses recursively, copies every object a binary
// list refers to as often as it is referred to, and asserts when a string or key holds a NUL
// character. So the text is checked before libplist sees it: nesting no deeper than kMaxDepth,
// no more than kMaxNodes values once expanded, no NUL in any string or key.
constexpr std::size_t kMaxNodes = 100000;

// An XML list: no NUL byte anywhere (numeric references to NUL libplist refuses itself), and
// arrays and dictionaries nested no deeper than the limit. Comments, CDATA sections and
// declarations are skipped; a tag is counted as an opening unless it closes or ends in "/>".
bool xmlShapeAcceptable(std::string_view x) {
  if (x.find('\0') != std::string_view::npos) return false;
  int depth = 0;
  for (std::size_t i = x.find('<'); i != std::string_view::npos; i = x.find('<', i + 1)) {
    const std::string_view rest = x.substr(i);
    auto skipTo = [&](std::string_view end) {
      const std::size_t e = x.find(end, i);
      if (e == std::string_view::npos) return false;
      i = e + end.size() - 1;
      return true;
    };
    if (rest.starts_with("<!--")) {
      if (!skipTo("-->")) return false;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skipTo("]]>")) return false;
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      if (!skipTo(">")) return false;
    } else {
      const bool closing = rest.starts_with("</");
      const std::string_view name = rest.substr(closing ? 2 : 1);
      if (!name.starts_with("array") && !name.starts_with("dict")) continue;
      const std::size_t end = x.find('>', i);
      if (end == std::string_view::npos) return false;
      if (closing) {
        if (depth > 0) --depth;
      } else if (x[end - 1] != '/' && ++depth > PropertyList::kMaxDepth) {
        return false;
      }
    }
  }
  return true;
}

// A binary list ("bplist00"): the trailer, the offset table and every object reachable from the
// top one are read within bounds; only Booleans, integers, reals, strings, arrays and
// dictionaries with string keys are accepted, as convert() below reads nothing else.
class BinaryShape {
 public:
  explicit BinaryShape(std::string_view b) : b_(b) {}

  bool acceptable() {
    if (b_.size() < 8 + 32 || b_.substr(0, 8) != "bplist00") return false;
    const std::size_t t = b_.size() - 32;
    offsetSize_ = byte(t + 6);
    refSize_ = byte(t + 7);
    const std::uint64_t count = be(t + 8, 8), top = be(t + 16, 8), table = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    if (count == 0 || count > b_.size() || top >= count || table < 8 || table > t ||
        count > (t - table) / offsetSize_) {
      return false;
    }
    table_ = table;
    objects_ = count;
    state_.assign(count, Unseen);
    depth_.assign(count, 0);
    nodes_.assign(count, 0);
    return walk(top);
  }

 private:
  enum State : std::uint8_t { Unseen, Open, Done };
  struct Object {
    std::uint8_t type = 0;
    std::vector<std::uint64_t> children;  // keys first, then values, for a dictionary
  };

  std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(b_[at]); }
  std::uint64_t be(std::size_t at, std::size_t n) const {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = v << 8 | byte(at + k);
    return v;
  }

  // Reads the object at `index`; false when it is out of bounds or of a kind not read here.
  bool read(std::uint64_t index, Object& o) const {
    const std::uint64_t at = be(table_ + index * offsetSize_, offsetSize_);
    if (at < 8 || at >= table_) return false;
    std::size_t p = at;
    const std::uint8_t marker = byte(p++);
    o.type = marker >> 4;
    const std::uint8_t low = marker & 0x0F;
    auto length = [&](std::uint64_t& n) {
      n = low;
      if (low != 0x0F) return true;
      if (p >= table_ || byte(p) >> 4 != 0x1) return false;
      const std::size_t size = std::size_t(1) << (byte(p) & 0x0F);
      if (size > 8 || size > table_ - p - 1) return false;
      n = be(p + 1, size);
      p += 1 + size;
      return true;
    };
    auto fits = [&](std::uint64_t bytes) { return bytes <= table_ - p; };
    std::uint64_t n = 0;
    switch (o.type) {
      case 0x0:
        return marker == 0x08 || marker == 0x09;
      case 0x1:
      case 0x2:
        return low <= 3 && fits(std::uint64_t(1) << low);
      case 0x5:  // ASCII
        return length(n) && fits(n) && std::string_view(b_.data() + p, n).find('\0') == std::string_view::npos;
      case 0x6:  // UTF-16, big-endian
        if (!length(n) || n > table_ || !fits(2 * n)) return false;
        for (std::uint64_t k = 0; k < n; ++k) {
          if (byte(p + 2 * k) == 0 && byte(p + 2 * k + 1) == 0) return false;
        }
        return true;
      case 0xA:
      case 0xD: {
        if (!length(n) || n > table_) return false;
        const std::uint64_t refs = o.type == 0xD ? 2 * n : n;
        if (!fits(refs * refSize_)) return false;
        o.children.resize(refs);
        for (std::uint64_t k = 0; k < refs; ++k) {
          o.children[k] = be(p + k * refSize_, refSize_);
          if (o.children[k] >= objects_) return false;
        }
        return true;
      }
      default:
        return false;
    }
  }

  // Depth-first without recursion: every object once, its depth and expanded size from its
  // children's; a cycle, too deep a nesting or too many values refuses the list.
  bool walk(std::uint64_t top) {
    struct Frame {
      std::uint64_t index;
      Object object;
      std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto open = [&](std::uint64_t index) {
      Frame f{index, {}, 0};
      if (!read(index, f.object)) return false;
      state_[index] = Open;
      stack.push_back(std::move(f));
      return stack.size() <= std::size_t(PropertyList::kMaxDepth) + 1;
    };
    if (!open(top)) return false;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next < f.object.children.size()) {
        const std::uint64_t child = f.object.children[f.next++];
        if (state_[child] == Open) return false;  // a cycle
        if (state_[child] == Unseen && !open(child)) return false;
        continue;
      }
      if (f.object.type == 0xD) {
        const std::size_t keys = f.object.children.size() / 2;
        for (std::size_t k = 0; k < keys; ++k) {
          Object key;
          if (!read(f.object.children[k], key) || (key.type != 0x5 && key.type != 0x6)) return false;
        }
      }
      std::uint32_t depth = 0;
      std::uint64_t nodes = 1;
      for (std::uint64_t child : f.object.children) {
        depth = std::max(depth, depth_[child] + 1);
        nodes += nodes_[child];
        if (nodes > kMaxNodes) return false;
      }
      depth_[f.index] = depth;
      nodes_[f.index] = nodes;
      state_[f.index] = Done;
      stack.pop_back();
    }
    return depth_[top] <= std::uint32_t(PropertyList::kMaxDepth);
  }

  std::string_view b_;
  std::uint8_t offsetSize_ = 0;
  std::uint8_t refSize_ = 0;
  std::uint64_t table_ = 0;
  std::uint64_t objects_ = 0;
  std::vector<State> state_;
  std::vector<std::uint32_t> depth_;
  std::vector<std::uint64_t> nodes_;
};

std::optional<PropertyList> convert(plist_t node, int depth) {
  if (!node || depth > PropertyList::kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return PropertyList::boolean(v != 0);
    }
    case PLIST_UINT: {
      // Negative integers are kept in two's complement.
      std::uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return PropertyList::integer(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return PropertyList::real(v);
    }
    case PLIST_STRING: {
      // The getter that gives the length; the one that copies asserts on a NUL (checked above).
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (!text) return std::nullopt;
      return PropertyList::string(std::string(text, length));
    }
    case PLIST_ARRAY: {
      PropertyList::Array a;
      const std::uint32_t n = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto item = convert(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        a.push_back(std::move(*item));
      }
      return PropertyList::array(std::move(a));
    }
    case PLIST_DICT: {
      PropertyList::Dictionary d;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      bool good = it != nullptr;
      while (good) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!key) break;
        std::string k(key);
        std::free(key);
        auto v = convert(value, depth + 1);
        if (!v) good = false;
        else d.emplace_back(std::move(k), std::move(*v));
      }
      std::free(it);
      if (!good) return std::nullopt;
      return PropertyList::dictionary(std::move(d));
    }
    default:
      // Data, dates and the rest are of no use to the bundles read here.
      return std::nullopt;
  }
}

}  // namespace

bool PropertyList::passesInputChecks(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxBytes) return false;
  return bytes.starts_with("bplist") ? BinaryShape(bytes).acceptable() : xmlShapeAcceptable(bytes);
}

std::optional<PropertyList> PropertyList::parse(std::string_view bytes) {
  if (!passesInputChecks(bytes)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  PlistPtr owner(root, &plist_free);
  return convert(root, 0);
}

std::optional<PropertyList> PropertyList::read(const std::filesystem::path& file) {
  const files::FileRead read = files::readFile(file, kMaxBytes);
  if (read.outcome != files::ReadOutcome::read) return std::nullopt;
  return parse(read.bytes);
}

}  // namespace orvella
