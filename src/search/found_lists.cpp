/*
 * Gathers the points found by each query and lays them out in query order. A thread adds points to
 * its own FoundLists, and finish sorts them and moves them into blocks. The count it returns is
 * what record needs, since assemble derives every query's place from the recorded counts. assemble
 * reads the lists without a lock, so it must wait until the threads are done.
 */
#include "search/found_lists.h"

#include <algorithm>

namespace qel_search {

namespace {

bool byDistance(const Found& a, const Found& b) {
  // Equal distances fall back on the index, so ties do not depend on the order of the search.
  return a.dist < b.dist || (a.dist == b.dist && a.index < b.index);
}

bool byIndex(const Found& a, const Found& b) { return a.index < b.index; }

}  // namespace

int FoundLists::finish(int query, FoundOrder order) {
  if (order == FOUND_BY_DISTANCE) std::sort(pending_.begin(), pending_.end(), byDistance);
  if (order == FOUND_BY_INDEX) std::sort(pending_.begin(), pending_.end(), byIndex);
  int count = static_cast<int>(pending_.size());
  if (count > 0) {
    keep(pending_.data(), pending_.size());
    segments_.push_back(Segment{query, count});
  }
  pending_.clear();
  return count;
}

void FoundLists::keep(const Found* first, size_t count) {
  while (count > 0) {
    // Zero means that no block exists yet or the last is full. With size_ at 65530 and 10 points
    // to keep, 6 fill the block and 4 open the next.
    size_t used = size_ % BLOCK;
    if (used == 0) blocks_.emplace_back(new Found[BLOCK]);
    size_t step = std::min(count, BLOCK - used);
    std::copy(first, first + step, blocks_.back().get() + used);
    first += step;
    count -= step;
    size_ += step;
  }
}

size_t FoundLists::bytesHeld() const {
  return blocks_.size() * BLOCK * sizeof(Found) + pending_.capacity() * sizeof(Found) +
         segments_.capacity() * sizeof(Segment);
}

void FoundLists::copyOut(const size_t* start, int base, int* queryOut, int* indexOut,
                         double* distOut) const {
  // Runs on across segments, which lie in the blocks in the order they were finished.
  size_t at = 0;
  for (const Segment& s : segments_) {
    size_t to = start[s.query];
    for (int i = 0; i < s.count; i++, at++, to++) {
      const Found& f = blocks_[at / BLOCK][at % BLOCK];
      if (queryOut != nullptr) queryOut[to] = s.query + base;
      if (indexOut != nullptr) indexOut[to] = f.index + base;
      if (distOut != nullptr) distOut[to] = f.dist;
    }
  }
}

FoundLists& FoundJob::newThread() {
  std::lock_guard<std::mutex> hold(lock_);
  // The list holds pointers, so a reference handed out earlier survives its growth.
  threads_.emplace_back(new FoundLists());
  return *threads_.back();
}

bool FoundJob::record(int query, int count) {
  counts_[static_cast<size_t>(query)] = count;
  // fetch_add returns the total before this query, hence the second addition.
  long long reached = total_.fetch_add(count) + count;
  if (reached > maxResults_) exceeded_.store(true);
  return !exceeded_.load();
}

void FoundJob::assemble(int base, int* queryOut, int* indexOut, double* distOut) const {
  std::vector<size_t> start(counts_.size());
  size_t at = 0;
  for (size_t i = 0; i < counts_.size(); i++) {
    // Counts of 3, 0 and 2 give starts of 0, 3 and 3.
    start[i] = at;
    at += static_cast<size_t>(counts_[i]);
  }
  for (const std::unique_ptr<FoundLists>& lists : threads_) {
    lists->copyOut(start.data(), base, queryOut, indexOut, distOut);
  }
}

size_t FoundJob::bytesHeld() const {
  size_t bytes = counts_.capacity() * sizeof(int);
  for (const std::unique_ptr<FoundLists>& lists : threads_) bytes += lists->bytesHeld();
  return bytes;
}

}  // namespace qel_search
