// Storage for the nodes of one tree (internal to the library).
#ifndef VORN_TREE_NODE_ARENA_H
#define VORN_TREE_NODE_ARENA_H

#include <cstddef>
#include <vector>

namespace qel_tree {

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

  // Inline: a build takes one node per point or so from here.
  void* allocate(size_t size) {
    size = (size + NODE_ALIGN - 1) / NODE_ALIGN * NODE_ALIGN;
    if (static_cast<size_t>(end_ - next_) < size) addChunkFor(size);
    void* p = next_;
    next_ += size;
    return p;
  }

 private:
  // Every node holds doubles and pointers, nothing wider.
  static constexpr size_t NODE_ALIGN = alignof(double) > alignof(void*) ? alignof(double)
                                                                        : alignof(void*);

  void addChunkFor(size_t size);
  void addChunk(size_t bytes);
  std::vector<char*> chunks_;
  size_t lastChunkBytes_ = 0;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace qel_tree

// The placement form that makes a node in an arena: new (arena) QELkd_leaf(...).
inline void* operator new(size_t size, qel_tree::NodeArena& arena) { return arena.allocate(size); }

#endif
