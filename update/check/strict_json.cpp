#include "update/check/strict_json.hpp"

#include <fmt/format.h>
#include <string>
#include <vector>

namespace velmora::update {
namespace {

using nlohmann::json;

// Builds the value like the library's own DOM parser, but refuses a repeated key (the library
// would let the later one win) and nesting deeper than kMaxJsonDepth, and says why.
class StrictBuilder {
 public:
  json root;
  std::string refusal;  // empty: a syntax error, or none

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(json::number_integer_t v) { return put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
  bool string(json::string_t& v) { return put(std::move(v)); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& k) {
    if (stack_.back()->contains(k)) {
      refusal = fmt::format("member \"{}\" given twice", k);
      return false;
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  json* insert(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    return &(top[key_] = std::move(v));
  }
  bool put(json v) {
    insert(std::move(v));
    return true;
  }
  bool open(json v) {
    if (stack_.size() >= kMaxJsonDepth) {
      refusal = fmt::format("nested deeper than {} levels", kMaxJsonDepth);
      return false;
    }
    // Parents are not changed while a child is open, so these pointers stay valid.
    stack_.push_back(insert(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<json*> stack_;
  std::string key_;
};

}  // namespace

Result<json> parse_strict_json(std::string_view text) {
  if (text.size() > kMaxJsonBytes) return fail(fmt::format("larger than {} bytes", kMaxJsonBytes));
  // The library would skip a byte-order mark silently.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(std::string(kNotJson));
  StrictBuilder builder;
  if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return fail(builder.refusal.empty() ? std::string(kNotJson) : std::move(builder.refusal));
  }
  return std::move(builder.root);
}

bool read_record(const json& value, std::span<const RecordField> fields,
                 std::size_t min_array_size) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      for (const auto& field : fields) {
        if (field.key == key && !field.take(member)) return false;
      }
    }
    return true;
  }
  if (value.is_array()) {
    if (value.size() < min_array_size || value.size() > fields.size()) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!fields[i].take(value[i])) return false;
    }
    return true;
  }
  return false;
}

}  // namespace velmora::update
