// Fixed-capacity min-heap of (box distance, node) pairs for the priority search.
#ifndef VORN_SEARCH_BOX_QUEUE_H
#define VORN_SEARCH_BOX_QUEUE_H

#include <cstddef>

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
  int capacity;    // pushing beyond it is fatal
  Entry* entries;  // heap in places 1 .. numEntries; place 0 unused

  // Room is taken as the queue grows, up to capacity + 1 places: a search seldom
  // holds more than a few hundred boxes, whatever the number of points.
  explicit QELboxQueue(int cap)
      : numEntries(0),
        capacity(cap > 0 ? cap : 0),
        entries(new Entry[INITIAL_ROOM]),
        room_(INITIAL_ROOM) {}
  ~QELboxQueue() { delete[] entries; }
  QELboxQueue(const QELboxQueue&) = delete;
  QELboxQueue& operator=(const QELboxQueue&) = delete;

  // Empties the queue for another search with a new capacity, keeping its room.
  void reset(int cap) {
    numEntries = 0;
    capacity = cap > 0 ? cap : 0;
  }

  size_t bytesHeld() const { return static_cast<size_t>(room_) * sizeof(Entry); }

  bool isEmpty() const { return numEntries == 0; }

  // An entry whose key equals its parent's stays below it.
  void push(QELdistance key, QELkd_node* node) {
    if (numEntries + 1 > capacity) qelError("Priority queue overflow.", QELerrFatal);
    if (numEntries + 1 == room_) grow();
    int r = ++numEntries;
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
      // Which child is the smaller is a coin toss for the predictor: no branch.
      c += c < numEntries && entries[c].key > entries[c + 1].key;
      if (entries[c].key >= last.key) break;
      entries[r] = entries[c];
      r = c;
      c = 2 * r;
    }
    entries[r] = last;
  }

 private:
  static const int INITIAL_ROOM = 64;
  int room_;  // places allocated in entries

  // Doubles the room, never beyond capacity + 1 places.
  void grow() {
    long wanted = 2L * room_;
    int newRoom = static_cast<int>(wanted < capacity + 1L ? wanted : capacity + 1L);
    Entry* larger = new Entry[newRoom];
    for (int i = 1; i <= numEntries; i++) larger[i] = entries[i];
    delete[] entries;
    entries = larger;
    room_ = newRoom;
  }
};

#endif
