#include "tree/bd_tree.h"
#include "tree/kd_tree.h"

namespace {

bool isReal(QELkd_ptr node) { return node != nullptr && node != KD_TRIVIAL; }

struct ChildSlots {
  QELkd_ptr* first;
  QELkd_ptr* second;
};

// The child slots of a split or shrink node that the library made; false for
// a leaf or a node of any other class, which frees its own children.
bool childSlots(QELkd_ptr node, ChildSlots& slots) {
  switch (node->kind) {
    case QELkd_node::NODE_SPLIT: {
      auto* split = static_cast<QELkd_split*>(node);
      slots = {&split->lowChild, &split->highChild};
      return true;
    }
    case QELkd_node::NODE_SHRINK: {
      auto* shrink = static_cast<QELbd_shrink*>(node);
      slots = {&shrink->inChild, &shrink->outChild};
      return true;
    }
    default: return false;
  }
}

// A node in an arena is one of the library's, detached from its children, and
// its walls are in the arena too: its destructor would do nothing, so it is
// not called; the arena's memory goes with the tree.
void freeOne(QELkd_ptr node) {
  if (isReal(node) && !node->inArena) delete node;
}

}  // namespace

// Right rotations turn the subtree into a chain along second children, which
// is freed from the top, node by node with its children detached: constant
// room on the C stack and no allocation, whatever the depth. Each rotation
// moves one node off the path of first children for good, so the walk takes
// time linear in the number of nodes.
void qelDeleteNode(QELkd_ptr node) {
  while (isReal(node)) {
    ChildSlots slots;
    if (!childSlots(node, slots)) {
      freeOne(node);
      return;
    }
    QELkd_ptr first = *slots.first;
    ChildSlots firstSlots;
    if (isReal(first) && childSlots(first, firstSlots)) {
      *slots.first = *firstSlots.second;
      *firstSlots.second = node;
      node = first;
      continue;
    }
    QELkd_ptr second = *slots.second;
    *slots.first = *slots.second = nullptr;
    freeOne(first);
    freeOne(node);
    node = second;
  }
}
