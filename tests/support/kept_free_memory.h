// Freed memory that the allocator keeps: a test leaves a fragmented heap behind, many small freed
// blocks between a few that stay, as a long-lived process's is, and then reads whether the code
// under test gave the freed pages back to the system.
#pragma once

#include <cstddef>
#include <vector>

namespace zorvex::testing {

// Whether the allocator in use is the system's (a sanitizer's keeps freed memory its own way).
bool free_memory_is_measurable();

// The address range of blocks that were allocated and touched, all but one in 64 then freed (the
// allocator keeps freed memory between blocks in use). The allocator's own
// free-byte count cannot show a release (it keeps freed chunks on its lists and only discards
// their pages), and the process's resident count is approximate, so the range's own pages are
// asked for.
class FreedBlocks {
 public:
  explicit FreedBlocks(std::size_t bytes);
  ~FreedBlocks();
  FreedBlocks(const FreedBlocks&) = delete;
  FreedBlocks& operator=(const FreedBlocks&) = delete;
  // Bytes of the range still in memory.
  std::size_t resident_bytes() const;
  std::size_t range_bytes() const { return static_cast<std::size_t>(end_ - begin_); }

 private:
  std::vector<char*> kept_;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
};

}  // namespace zorvex::testing
