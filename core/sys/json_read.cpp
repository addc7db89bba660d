#include "core/sys/json_read.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zib {
namespace {

using Json = nlohmann::ordered_json;

// Builds the document in one pass. nlohmann's own ordered parse looks each key
// up in a list, which is quadratic in the members of an object; an index for
// each large open object keeps even a huge answer linear. A container opened
// past MAX_JSON_DEPTH stops the parse, so the nesting never grows past it.
class Reader : public nlohmann::json_sax<Json> {
 public:
  Json result;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Below this many members a key is looked up by scanning them.
  static constexpr size_t kIndexFrom = 16;

  struct Open {
    Json* node;
    std::unordered_map<std::string, size_t> index;  // member name -> place, once large
    std::string key;                                // the member being read
  };

  // Stores `v` where the reading stands and remembers its place in `last_`.
  bool put(Json v) {
    if (open_.empty()) {
      result = std::move(v);
      last_ = &result;
      return true;
    }
    Open& o = open_.back();
    if (o.node->is_array()) {
      o.node->push_back(std::move(v));
      last_ = &o.node->back();
      return true;
    }
    auto& members = static_cast<Json::object_t::Container&>(o.node->get_ref<Json::object_t&>());
    last_ = &members[place(o, members)].second;
    *last_ = std::move(v);
    return true;
  }

  // The place of the member o.key in `members`, appended (null) when new.
  size_t place(Open& o, Json::object_t::Container& members) {
    if (members.size() < kIndexFrom) {
      for (size_t i = 0; i < members.size(); ++i)
        if (members[i].first == o.key) return i;
      members.emplace_back(o.key, nullptr);
      if (members.size() == kIndexFrom)
        for (size_t i = 0; i < members.size(); ++i) o.index.try_emplace(members[i].first, i);
      return members.size() - 1;
    }
    auto [at, fresh] = o.index.try_emplace(o.key, members.size());
    if (fresh) members.emplace_back(o.key, nullptr);
    return at->second;
  }

  bool open(Json empty) {
    if (open_.size() >= size_t(MAX_JSON_DEPTH)) return false;
    put(std::move(empty));
    open_.push_back(Open{last_, {}, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Open> open_;
  Json* last_ = nullptr;
};

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  try {
    Reader reader;
    if (Json::sax_parse(text, &reader)) return std::move(reader.result);
  } catch (...) {
  }
  return std::nullopt;
}

size_t json_depth(const Json& value) {
  size_t deepest = 0;
  std::vector<std::pair<const Json*, size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    const auto [v, above] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, above + 1);
    for (const Json& item : *v)
      if (item.is_structured()) todo.emplace_back(&item, above + 1);
  }
  return deepest;
}

}  // namespace zib
