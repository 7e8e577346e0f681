#include "tests/support/kept_free_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zorvex::testing {

bool free_memory_is_measurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

FreedBlocks::FreedBlocks(std::size_t bytes) {
  constexpr std::size_t kBlock = 512;  // above the fast bins, so freed neighbours coalesce
  constexpr std::size_t kKeepEvery = 64;
  std::vector<char*> blocks(bytes / kBlock);
  for (char*& block : blocks) {
    block = static_cast<char*>(std::malloc(kBlock));
    std::memset(block, 1, kBlock);
  }
  const auto [low, high] = std::minmax_element(blocks.begin(), blocks.end());
  begin_ = *low;
  end_ = *high + kBlock;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The last block stays too, so that nothing freed borders the heap's free top.
    if (i % kKeepEvery == 0 || i + 1 == blocks.size()) {
      kept_.push_back(blocks[i]);
    } else {
      std::free(blocks[i]);
    }
  }
}

FreedBlocks::~FreedBlocks() {
  for (char* block : kept_) std::free(block);
}

std::size_t FreedBlocks::resident_bytes() const {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin_) / page * page;
  const std::size_t pages = (reinterpret_cast<std::uintptr_t>(end_) - first + page - 1) / page;
  std::vector<unsigned char> in_core(pages);
  if (mincore(reinterpret_cast<void*>(first), pages * page, in_core.data()) != 0) {
    // Part of the range was unmapped: ask page by page, an unmapped page not being resident.
    for (std::size_t i = 0; i < pages; ++i) {
      if (mincore(reinterpret_cast<void*>(first + i * page), page, &in_core[i]) != 0) in_core[i] = 0;
    }
  }
  std::size_t resident = 0;
  for (unsigned char state : in_core) resident += (state & 1) ? page : 0;
  return resident;
}

}  // namespace zorvex::testing
