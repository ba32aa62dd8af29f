// The depth-first walk that the printout, the dump and the statistics share
// (internal to the io folder). A tree can be as deep as its data is long, so
// the walk keeps its open nodes on a stack of its own, not on the call stack.
#ifndef VORN_IO_TREE_WALK_H
#define VORN_IO_TREE_WALK_H

#include <vector>

#include "tree/bd_tree.h"

namespace qel_io {

// Empty steps for a visitor that has nothing to do at some of them.
struct NoSteps {
  void enter(QELkd_split&, int) {}
  void enter(QELbd_shrink&, int) {}
  void between(QELkd_split&, int) {}
  void between(QELbd_shrink&, int) {}
  void leave(QELkd_split&, int) {}
  void leave(QELbd_shrink&, int) {}
};

// An inner node of the library's own kinds whose second child is not done yet.
struct OpenNode {
  QELkd_split* split;  // one of the two is set
  QELbd_shrink* shrink;
  bool firstDone;
};

template <class Visitor>
QELkd_node* firstChild(const OpenNode& n) {
  if (n.split != nullptr) return Visitor::HIGH_FIRST ? n.split->highChild : n.split->lowChild;
  return Visitor::HIGH_FIRST ? n.shrink->outChild : n.shrink->inChild;
}

template <class Visitor>
QELkd_node* secondChild(const OpenNode& n) {
  if (n.split != nullptr) return Visitor::HIGH_FIRST ? n.split->lowChild : n.split->highChild;
  return Visitor::HIGH_FIRST ? n.shrink->inChild : n.shrink->outChild;
}

// Walks the subtree of start in the order the recursion over it would: at an
// inner node, enter, the first child's subtree, between, the second child's,
// leave. Visitor::HIGH_FIRST says whether the first child is the high (outer)
// or the low (inner) one. A leaf goes to leaf; a node of any other class to
// other, which takes it through its own virtual operation. depth counts the
// levels below start.
//
// startKind is start's class: a node's own operation passes its class, since a
// node made by hand carries NODE_OTHER and would otherwise come back to it.
template <class Visitor>
void walk(QELkd_node* start, QELkd_node::Kind startKind, Visitor& v) {
  std::vector<OpenNode> open;
  QELkd_node* node = start;
  QELkd_node::Kind kind = startKind;
  for (;;) {
    int depth = static_cast<int>(open.size());
    if (kind == QELkd_node::NODE_SPLIT || kind == QELkd_node::NODE_SHRINK) {
      OpenNode n{nullptr, nullptr, false};
      if (kind == QELkd_node::NODE_SPLIT) {
        n.split = static_cast<QELkd_split*>(node);
        v.enter(*n.split, depth);
      } else {
        n.shrink = static_cast<QELbd_shrink*>(node);
        v.enter(*n.shrink, depth);
      }
      open.push_back(n);
      node = firstChild<Visitor>(n);
      kind = node->kind;
      continue;
    }
    if (kind == QELkd_node::NODE_LEAF) {
      v.leaf(*static_cast<QELkd_leaf*>(node), depth);
    } else {
      v.other(node, depth);
    }
    // Up past every node whose second child is now done, to the next second child.
    for (;;) {
      if (open.empty()) return;
      OpenNode& top = open.back();
      depth = static_cast<int>(open.size()) - 1;
      if (!top.firstDone) {
        top.firstDone = true;
        if (top.split != nullptr) {
          v.between(*top.split, depth);
        } else {
          v.between(*top.shrink, depth);
        }
        node = secondChild<Visitor>(top);
        kind = node->kind;
        break;
      }
      if (top.split != nullptr) {
        v.leave(*top.split, depth);
      } else {
        v.leave(*top.shrink, depth);
      }
      open.pop_back();
    }
  }
}

}  // namespace qel_io

#endif
