// Every point a job's queries found, whatever their number: each thread appends
// to lists of its own, and the lists are put together in query order once every
// thread has finished (internal to the library).
#ifndef VORN_SEARCH_FOUND_LISTS_H
#define VORN_SEARCH_FOUND_LISTS_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/types.h"

namespace qel_search {

// One point found by a query.
struct Found {
  QELdistance dist;
  QELindex index;
};

// How a query's points are ordered once it is done.
enum FoundOrder {
  FOUND_AS_OFFERED,   // in the order the search offered them
  FOUND_BY_DISTANCE,  // by distance, then by index
  FOUND_BY_INDEX      // by index
};

// One thread's points, query after query. A query's points wait in a scratch
// list, where they are sorted; finished queries are kept in blocks of fixed
// size, so that growing never copies what is already held.
class FoundLists {
 public:
  FoundLists() = default;
  FoundLists(const FoundLists&) = delete;
  FoundLists& operator=(const FoundLists&) = delete;

  void add(QELdistance dist, QELindex index) { pending_.push_back(Found{dist, index}); }
  // Ends query `query`: its points, in the given order, join the thread's
  // blocks. Returns how many it found.
  int finish(int query, FoundOrder order);
  // Forgets the points of the query under way.
  void drop() { pending_.clear(); }

  size_t size() const { return size_; }
  size_t bytesHeld() const;
  // Copies each finished query's points to place start[query] onwards of the
  // outputs that are not null (the query's number, its point's index + base,
  // the distance).
  void copyOut(const size_t* start, int base, int* queryOut, int* indexOut, double* distOut) const;

 private:
  // Points per block: large enough that a block costs nothing to find, small
  // enough that the last one, partly filled, wastes little (768 KB).
  static const size_t BLOCK = 65536;
  struct Segment {
    int query;
    int count;
  };
  void keep(const Found* first, size_t count);

  std::vector<Found> pending_;
  std::vector<std::unique_ptr<Found[]>> blocks_;
  std::vector<Segment> segments_;
  size_t size_ = 0;
};

// The lists of every thread of one job, with the bound on their total: once a
// finished query takes the total past the bound, the job is over and the
// total reached is kept for the message.
class FoundJob {
 public:
  FoundJob(int numQueries, long long maxResults)
      : maxResults_(maxResults), counts_(static_cast<size_t>(numQueries), 0) {}

  // The lists of a new thread, alive as long as the job.
  FoundLists& newThread();
  // Records query's count; false once the bound is passed (by this query or another).
  bool record(int query, int count);
  bool exceeded() const { return exceeded_.load(); }
  long long total() const { return total_.load(); }
  long long maxResults() const { return maxResults_; }
  int count(int query) const { return counts_[static_cast<size_t>(query)]; }
  const int* counts() const { return counts_.data(); }

  // Every query's points, in query order, written to places 0 .. total() - 1
  // of the outputs that are not null; indices and query numbers start at base.
  void assemble(int base, int* queryOut, int* indexOut, double* distOut) const;
  size_t bytesHeld() const;

 private:
  const long long maxResults_;
  std::vector<int> counts_;
  std::atomic<long long> total_{0};
  std::atomic<bool> exceeded_{false};
  std::mutex lock_;
  std::vector<std::unique_ptr<FoundLists>> threads_;
};

}  // namespace qel_search

#endif
