#include "tree/node_arena.h"

#include <algorithm>
#include <new>

namespace qel_build {

namespace {

// Every node holds doubles and pointers, nothing wider.
const size_t NODE_ALIGN = alignof(double) > alignof(void*) ? alignof(double) : alignof(void*);
// The smallest chunk: enough for a small tree without a second allocation.
const size_t MIN_CHUNK = 4096;

size_t aligned(size_t size) { return (size + NODE_ALIGN - 1) / NODE_ALIGN * NODE_ALIGN; }

}  // namespace

NodeArena::NodeArena(size_t expectedBytes) { addChunk(std::max(expectedBytes, MIN_CHUNK)); }

NodeArena::~NodeArena() {
  for (char* chunk : chunks_) ::operator delete(chunk);
}

// Room in the list comes first, so that nothing can fail once the chunk exists.
void NodeArena::addChunk(size_t bytes) {
  chunks_.reserve(chunks_.size() + 1);
  char* begin = static_cast<char*>(::operator new(bytes));
  chunks_.push_back(begin);
  lastChunkBytes_ = bytes;
  next_ = begin;
  end_ = begin + bytes;
}

void* NodeArena::allocate(size_t size) {
  size = aligned(size);
  if (static_cast<size_t>(end_ - next_) < size) addChunk(std::max(size, lastChunkBytes_ * 2));
  void* p = next_;
  next_ += size;
  return p;
}

}  // namespace qel_build

void* operator new(size_t size, qel_build::NodeArena& arena) { return arena.allocate(size); }
