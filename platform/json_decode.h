// Decoding JSON bodies from outside: bounded in depth, linear in size, every failure an
// InvalidJson. Pure functions; safe from any thread.
#pragma once

#include "platform/values.h"

#include <string>
#include <string_view>

namespace zorvex::json_decode {

// Bodies nested deeper than this are refused before parsing.
inline constexpr int kMaxDepth = 512;

// `text` decoded as one JSON value. InvalidJson naming `source` when it is not JSON, is nested too
// deep or holds a number no double can hold. A key sent twice keeps its first place and takes the
// last value; a lone UTF-16 surrogate escape decodes as U+FFFD.
Json parse(std::string_view text, const std::string& source);

// Rewrites each "\uXXXX" escape of a lone surrogate in `text` as "\ufffd" (same length); whether
// any was found.
bool mend_lone_surrogates(std::string& text);

}  // namespace zorvex::json_decode
