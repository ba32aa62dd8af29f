// Bounded sorted list of the k smallest (distance, index) pairs of one query.
#ifndef VORN_CORE_KBEST_H
#define VORN_CORE_KBEST_H

#include "core/types.h"

class QELkBest {
 public:
  struct Slot {
    QELdistance key;
    QELindex info;
  };

  // Lists of up to this many places keep them inside the object: a query for a
  // few neighbours then allocates nothing for its list.
  static const int INLINE_PLACES = 16;

  int capacity;
  int numHeld;
  Slot* slots;  // capacity + 1 places; place capacity is the spare

  // A negative capacity is held as 0, so that the list has just its spare place.
  explicit QELkBest(int k) : QELkBest(k, k, nullptr) {}

  // A list for the k best of at most maxOffers candidates (a search offers each
  // point once): it keeps min(k, maxOffers) places, so that its memory follows
  // the data and not k, and while k exceeds that it never counts as full, so a
  // search prunes exactly as with k places. room, when given, is the caller's
  // storage for roomNeeded(k, maxOffers) places; else the list finds its own.
  QELkBest(int k, int maxOffers, Slot* room)
      : capacity(placesFor(k, maxOffers)),
        numHeld(0),
        slots(room != nullptr            ? room
              : capacity < INLINE_PLACES ? inlineSlots
                                         : new Slot[static_cast<size_t>(capacity) + 1]) {
    ownsSlots_ = room == nullptr && slots != inlineSlots;
    bool bounded = k <= capacity;
    if (bounded && capacity > 0) slots[capacity - 1].key = QEL_DIST_MAX;
    if (!bounded) slots[capacity].key = QEL_DIST_MAX;  // the spare: never written then
    worst_ = k <= 0 ? &zero_ : bounded ? &slots[capacity - 1].key : &slots[capacity].key;
  }
  ~QELkBest() {
    if (ownsSlots_) delete[] slots;
  }

  static int placesFor(int k, int maxOffers) {
    int places = k < maxOffers ? k : maxOffers;
    return places > 0 ? places : 0;
  }
  static size_t roomNeeded(int k, int maxOffers) {
    return static_cast<size_t>(placesFor(k, maxOffers)) + 1;
  }
  QELkBest(const QELkBest&) = delete;
  QELkBest& operator=(const QELkBest&) = delete;

  // Insertion from the end: equal keys keep the order they were offered in, and a
  // pair that falls out lands in the spare place, so no fullness test is needed.
  void add(QELdistance key, QELindex info) {
    int j = numHeld;
    while (j > 0 && slots[j - 1].key > key) {
      slots[j] = slots[j - 1];
      j--;
    }
    slots[j].key = key;
    slots[j].info = info;
    if (numHeld < capacity) numHeld++;
  }

  // Place capacity - 1 is written first by the add that fills the list, so while
  // the list is not full it still holds QEL_DIST_MAX, set when the list is made:
  // reading it gives the worst key without a fullness test. A list for more
  // than it can ever be offered reads its spare instead, which keeps
  // QEL_DIST_MAX. With k <= 0 nothing can ever be kept, so every candidate is as
  // good as rejected: the bound is 0, which prunes every cell at a positive distance.
  QELdistance worstKey() const { return *worst_; }
  QELdistance keyAt(int i) const { return i < numHeld ? slots[i].key : QEL_DIST_MAX; }
  QELindex infoAt(int i) const { return i < numHeld ? slots[i].info : QEL_NO_INDEX; }

 private:
  const QELdistance* worst_;
  const QELdistance zero_ = 0.0;
  bool ownsSlots_;
  Slot inlineSlots[INLINE_PLACES];
};

#endif
