#include "tree/node_arena.h"

#include <algorithm>
#include <new>

namespace qel_tree {

namespace {

// The smallest chunk: enough for a small tree without a second allocation.
const size_t MIN_CHUNK = 4096;

}  // namespace

NodeArena::NodeArena(size_t expectedBytes) { addChunk(std::max(expectedBytes, MIN_CHUNK)); }

NodeArena::~NodeArena() {
  for (char* chunk : chunks_) ::operator delete(chunk);
}

// Each chunk twice the last, so that a tree of any size takes few of them.
void NodeArena::addChunkFor(size_t size) { addChunk(std::max(size, lastChunkBytes_ * 2)); }

// Room in the list comes first, so that nothing can fail once the chunk exists.
void NodeArena::addChunk(size_t bytes) {
  chunks_.reserve(chunks_.size() + 1);
  char* begin = static_cast<char*>(::operator new(bytes));
  chunks_.push_back(begin);
  lastChunkBytes_ = bytes;
  next_ = begin;
  end_ = begin + bytes;
}

}  // namespace qel_tree
