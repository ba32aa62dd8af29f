// A stack that keeps its first items inside itself (internal to the search
// folder): a query of its own allocates nothing for a small one, and a
// workspace that holds one keeps its room from query to query.
#ifndef VORN_SEARCH_INLINE_STACK_H
#define VORN_SEARCH_INLINE_STACK_H

#include <cstddef>

namespace qel_search {

template <class Item, size_t INLINE_ITEMS>
class InlineStack {
 public:
  InlineStack() = default;
  ~InlineStack() {
    if (items_ != inlineItems_) delete[] items_;
  }
  InlineStack(const InlineStack&) = delete;
  InlineStack& operator=(const InlineStack&) = delete;

  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  // Drops the items above the first `size`.
  void cutTo(size_t size) { size_ = size; }
  void push(const Item& item) {
    if (size_ == room_) grow();
    items_[size_++] = item;
  }
  Item pop() { return items_[--size_]; }
  const Item& operator[](size_t i) const { return items_[i]; }
  size_t bytesHeld() const { return items_ == inlineItems_ ? 0 : room_ * sizeof(Item); }

 private:
  // Doubles the room; throws std::bad_alloc, keeping the items, when it cannot.
  void grow() {
    size_t room = 2 * room_;
    Item* larger = new Item[room];
    for (size_t i = 0; i < size_; i++) larger[i] = items_[i];
    if (items_ != inlineItems_) delete[] items_;
    items_ = larger;
    room_ = room;
  }

  Item inlineItems_[INLINE_ITEMS];
  Item* items_ = inlineItems_;
  size_t size_ = 0;
  size_t room_ = INLINE_ITEMS;
};

}  // namespace qel_search

#endif
