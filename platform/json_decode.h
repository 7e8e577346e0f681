// Decoding JSON bodies from outside: bounded in depth, linear in size, every failure an
// InvalidJson. Pure functions; safe from any thread.
#pragma once

#include "platform/values.h"

#include <string>
#include <string_view>
#include <unordered_map>

namespace zorvex::json_decode {

// Bodies nested deeper than this are refused before parsing.
inline constexpr int kMaxDepth = 512;

// `text` decoded as one JSON value. InvalidJson naming `source` when it is not JSON, is nested too
// deep or holds a number no double can hold. A key sent twice keeps its first place and takes the
// last value; a lone UTF-16 surrogate escape decodes as U+FFFD.
Json parse(std::string_view text, const std::string& source);

// Builds a Json object key by key in linear time (the object's own insert searches its keys one
// by one): a key given again keeps its first place and takes the later value, as Json decoding
// does. One per object under construction.
class ObjectFill {
 public:
  void put(Json& object, std::string&& key, Json&& value);

 private:
  // Past this many keys the search goes through the index.
  static constexpr std::size_t kLinearKeys = 16;
  std::unordered_map<std::string, std::size_t> index_;  // key -> place, once the object is large
};

// Rewrites each "\uXXXX" escape of a lone surrogate in `text` as "\ufffd" (same length); whether
// any was found.
bool mend_lone_surrogates(std::string& text);

}  // namespace zorvex::json_decode
