// Storage for the nodes of one tree (internal to the library).
#ifndef VORN_TREE_NODE_ARENA_H
#define VORN_TREE_NODE_ARENA_H

#include <cstddef>
#include <vector>

namespace qel_build {

// The nodes a tree builds are taken one after the other from a few large chunks
// that the tree frees all at once: no allocation header per node, and nodes lie
// in the order the builder makes them, a child next to its parent. Such a node
// is marked (QELkd_node::inArena), and freeing it runs its destructor only.
class NodeArena {
 public:
  explicit NodeArena(size_t expectedBytes);
  ~NodeArena();
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  void* allocate(size_t size);

 private:
  void addChunk(size_t bytes);
  std::vector<char*> chunks_;
  size_t lastChunkBytes_ = 0;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace qel_build

// The placement form that makes a node in an arena: new (arena) QELkd_leaf(...).
void* operator new(size_t size, qel_build::NodeArena& arena);

#endif
