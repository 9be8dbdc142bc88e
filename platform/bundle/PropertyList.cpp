#include "platform/bundle/PropertyList.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<PropertyList> document() {
    skipProlog();
    std::string tag;
    if (!openTag(tag) || tag.rfind("plist", 0) != 0) return std::nullopt;
    auto value = parseValue(0);
    if (!value || !closeTag("plist")) return std::nullopt;
    skipSpaceAndComments();
    if (pos_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
  }
  bool skipPast(std::string_view end) {
    auto p = s_.find(end, pos_);
    if (p == std::string_view::npos) return false;
    pos_ = p + end.size();
    return true;
  }
  void skipSpaceAndComments() {
    for (;;) {
      skipSpace();
      if (s_.substr(pos_, 4) == "<!--") {
        if (!skipPast("-->")) pos_ = s_.size() + 1;  // unterminated: fails later
        continue;
      }
      return;
    }
  }
  void skipProlog() {
    for (;;) {
      skipSpaceAndComments();
      if (s_.substr(pos_, 2) == "<?" ) {
        if (!skipPast("?>")) return;
      } else if (s_.substr(pos_, 2) == "<!") {
        if (!skipPast(">")) return;
      } else {
        return;
      }
    }
  }
  // Reads "<name ...>" or "<name/>"; `tag` gets the text inside the brackets.
  bool openTag(std::string& tag) {
    skipSpaceAndComments();
    if (pos_ >= s_.size() || s_[pos_] != '<' || s_.substr(pos_, 2) == "</") return false;
    auto end = s_.find('>', pos_);
    if (end == std::string_view::npos) return false;
    tag = std::string(s_.substr(pos_ + 1, end - pos_ - 1));
    pos_ = end + 1;
    return true;
  }
  bool peekClose() {
    skipSpaceAndComments();
    return s_.substr(pos_, 2) == "</";
  }
  bool closeTag(std::string_view name) {
    skipSpaceAndComments();
    std::string expected = "</" + std::string(name) + ">";
    if (s_.substr(pos_, expected.size()) != expected) return false;
    pos_ += expected.size();
    return true;
  }
  // Text up to the closing tag, with the five entities and numeric references decoded.
  std::optional<std::string> text(std::string_view name) {
    std::string expected = "</" + std::string(name) + ">";
    auto end = s_.find(expected, pos_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view raw = s_.substr(pos_, end - pos_);
    pos_ = end + expected.size();
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '<') return std::nullopt;
      if (raw[i] != '&') {
        out += raw[i];
        continue;
      }
      auto semi = raw.find(';', i);
      if (semi == std::string_view::npos) return std::nullopt;
      std::string_view entity = raw.substr(i + 1, semi - i - 1);
      if (entity == "amp") out += '&';
      else if (entity == "lt") out += '<';
      else if (entity == "gt") out += '>';
      else if (entity == "quot") out += '"';
      else if (entity == "apos") out += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        const bool hex = entity[1] == 'x';
        std::string digits(entity.substr(hex ? 2 : 1));
        char* endp = nullptr;
        unsigned long c = std::strtoul(digits.c_str(), &endp, hex ? 16 : 10);
        if (digits.empty() || *endp || c == 0 || c > 0x7F) return std::nullopt;  // ASCII only
        out += static_cast<char>(c);
      } else {
        return std::nullopt;
      }
      i = semi;
    }
    return out;
  }

  std::optional<PropertyList> parseValue(int depth) {
    if (depth > PropertyList::kMaxDepth) return std::nullopt;
    std::string tag;
    if (!openTag(tag)) return std::nullopt;
    if (tag == "true/") return PropertyList::boolean(true);
    if (tag == "false/") return PropertyList::boolean(false);
    if (tag == "string/") return PropertyList::string("");
    if (tag == "dict/") return PropertyList::dictionary({});
    if (tag == "array/") return PropertyList::array({});
    if (tag == "string" || tag == "data" || tag == "date") {
      auto t = text(tag);
      if (!t) return std::nullopt;
      return PropertyList::string(std::move(*t));
    }
    if (tag == "integer") {
      auto t = text(tag);
      if (!t || t->empty()) return std::nullopt;
      errno = 0;
      char* end = nullptr;
      long long v = std::strtoll(t->c_str(), &end, 10);
      if (errno != 0 || *end) return std::nullopt;
      return PropertyList::integer(v);
    }
    if (tag == "real") {
      auto t = text(tag);
      if (!t || t->empty()) return std::nullopt;
      char* end = nullptr;
      double v = std::strtod(t->c_str(), &end);
      if (*end) return std::nullopt;
      return PropertyList::real(v);
    }
    if (tag == "dict") {
      PropertyList::Dictionary d;
      while (!peekClose()) {
        std::string keyTag;
        if (!openTag(keyTag) || keyTag != "key") return std::nullopt;
        auto key = text("key");
        if (!key) return std::nullopt;
        auto value = parseValue(depth + 1);
        if (!value) return std::nullopt;
        d.emplace_back(std::move(*key), std::move(*value));
      }
      if (!closeTag("dict")) return std::nullopt;
      return PropertyList::dictionary(std::move(d));
    }
    if (tag == "array") {
      PropertyList::Array a;
      while (!peekClose()) {
        auto value = parseValue(depth + 1);
        if (!value) return std::nullopt;
        a.push_back(std::move(*value));
      }
      if (!closeTag("array")) return std::nullopt;
      return PropertyList::array(std::move(a));
    }
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<PropertyList> PropertyList::parse(std::string_view xml) {
  if (xml.size() > kMaxBytes) return std::nullopt;
  return Parser(xml).document();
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
