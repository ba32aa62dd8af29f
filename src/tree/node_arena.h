// Storage for the nodes of one tree (internal to the library).
#ifndef VORN_TREE_NODE_ARENA_H
#define VORN_TREE_NODE_ARENA_H

#include <cstddef>
#include <utility>
#include <vector>

namespace qel_build {

// The nodes a tree builds are taken one after the other from a few large chunks
// that the tree frees all at once: no allocation header per node, and nodes lie
// in the order the builder makes them, a child next to its parent. Deleting such
// a node runs its destructor and frees nothing; the chunks go with the tree.
class NodeArena {
 public:
  explicit NodeArena(size_t expectedBytes);
  ~NodeArena();
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  void* allocate(size_t size);
  // Whether p lies in a chunk of an arena that still exists.
  static bool owns(const void* p);

 private:
  void addChunk(size_t bytes);
  std::vector<std::pair<char*, char*>> chunks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

// The arena that node allocations come from while a tree is being built.
extern NodeArena* activeArena;

class ArenaScope {
 public:
  explicit ArenaScope(NodeArena* arena) { activeArena = arena; }
  ~ArenaScope() { activeArena = nullptr; }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;
};

}  // namespace qel_build

#endif
