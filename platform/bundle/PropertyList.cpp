#include "platform/bundle/PropertyList.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <plist/plist.h>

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
      char* text = nullptr;
      plist_get_string_val(node, &text);
      if (!text) return std::nullopt;
      std::string s(text);
      std::free(text);
      return PropertyList::string(std::move(s));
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

std::optional<PropertyList> PropertyList::parse(std::string_view xml) {
  if (xml.empty() || xml.size() > kMaxBytes) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  PlistPtr owner(root, &plist_free);
  return convert(root, 0);
}

std::optional<PropertyList> PropertyList::read(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

}  // namespace orvella
