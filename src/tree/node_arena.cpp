#include "tree/node_arena.h"

#include <algorithm>
#include <new>

#include "tree/kd_tree.h"

namespace qel_build {

NodeArena* activeArena = nullptr;

namespace {

// Every node holds doubles and pointers, nothing wider.
const size_t NODE_ALIGN = alignof(double) > alignof(void*) ? alignof(double) : alignof(void*);
// The smallest chunk: enough for a small tree without a second allocation.
const size_t MIN_CHUNK = 4096;

// Chunks of every live arena, for telling arena nodes from others on delete.
std::vector<std::pair<char*, char*>>& liveChunks() {
  static std::vector<std::pair<char*, char*>> chunks;
  return chunks;
}

size_t aligned(size_t size) { return (size + NODE_ALIGN - 1) / NODE_ALIGN * NODE_ALIGN; }

}  // namespace

NodeArena::NodeArena(size_t expectedBytes) { addChunk(std::max(expectedBytes, MIN_CHUNK)); }

NodeArena::~NodeArena() {
  std::vector<std::pair<char*, char*>>& live = liveChunks();
  for (const auto& chunk : chunks_) {
    live.erase(std::find(live.begin(), live.end(), chunk));
    ::operator delete(chunk.first);
  }
}

// Room in both lists comes first, so that nothing can fail once the chunk exists.
void NodeArena::addChunk(size_t bytes) {
  liveChunks().reserve(liveChunks().size() + 1);
  chunks_.reserve(chunks_.size() + 1);
  char* begin = static_cast<char*>(::operator new(bytes));
  chunks_.emplace_back(begin, begin + bytes);
  liveChunks().emplace_back(begin, begin + bytes);
  next_ = begin;
  end_ = begin + bytes;
}

void* NodeArena::allocate(size_t size) {
  size = aligned(size);
  if (static_cast<size_t>(end_ - next_) < size) {
    addChunk(std::max(size, static_cast<size_t>(end_ - chunks_.back().first) * 2));
  }
  void* p = next_;
  next_ += size;
  return p;
}

bool NodeArena::owns(const void* p) {
  const char* c = static_cast<const char*>(p);
  for (const auto& chunk : liveChunks()) {
    if (c >= chunk.first && c < chunk.second) return true;
  }
  return false;
}

}  // namespace qel_build

void* QELkd_node::operator new(size_t size) {
  if (qel_build::activeArena != nullptr) return qel_build::activeArena->allocate(size);
  return ::operator new(size);
}

void QELkd_node::operator delete(void* p) noexcept {
  if (p == nullptr || qel_build::NodeArena::owns(p)) return;
  ::operator delete(p);
}
