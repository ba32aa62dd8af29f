// Fixed-capacity min-heap of (box distance, node) pairs for the priority search.
#ifndef VORN_SEARCH_BOX_QUEUE_H
#define VORN_SEARCH_BOX_QUEUE_H

#include "core/error.h"
#include "core/types.h"

class QELkd_node;

class QELboxQueue {
 public:
  struct Entry {
    QELdistance key;
    QELkd_node* node;  // not owned
  };

  int numEntries;
  int capacity;
  Entry* entries;  // heap in places 1 .. numEntries; place 0 unused

  explicit QELboxQueue(int cap)
      : numEntries(0), capacity(cap > 0 ? cap : 0),
        entries(new Entry[static_cast<size_t>(capacity) + 1]) {}
  ~QELboxQueue() { delete[] entries; }
  QELboxQueue(const QELboxQueue&) = delete;
  QELboxQueue& operator=(const QELboxQueue&) = delete;

  bool isEmpty() const { return numEntries == 0; }

  // An entry whose key equals its parent's stays below it.
  void push(QELdistance key, QELkd_node* node) {
    if (++numEntries > capacity) qelError("Priority queue overflow.", QELerrFatal);
    int r = numEntries;
    while (r > 1 && entries[r / 2].key > key) {
      entries[r] = entries[r / 2];
      r /= 2;
    }
    entries[r].key = key;
    entries[r].node = node;
  }

  // Only on a queue that is not empty. Equal children yield the left one, and a
  // child equal to the entry sifted down is not moved up.
  void popMin(QELdistance& key, QELkd_node*& node) {
    key = entries[1].key;
    node = entries[1].node;
    Entry last = entries[numEntries--];
    int r = 1;
    int c = 2;
    while (c <= numEntries) {
      if (c < numEntries && entries[c].key > entries[c + 1].key) c++;
      if (entries[c].key >= last.key) break;
      entries[r] = entries[c];
      r = c;
      c = 2 * r;
    }
    entries[r] = last;
  }
};

#endif
