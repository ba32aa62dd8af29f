// The per-thread lists in which all-within jobs collect what they find, and
// their assembly in query order.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "search/found_lists.h"

namespace {

using qel_search::Found;
using qel_search::FoundJob;
using qel_search::FoundLists;

// What query q finds in the fixture: q % 7 points (some queries none), with
// indices and distances that repeat, so that both orders have ties to break.
std::vector<Found> foundBy(int q) {
  std::vector<Found> out;
  for (int j = 0; j < q % 7; j++) out.push_back(Found{static_cast<double>((q + j) % 3), 100 - j});
  return out;
}

struct Assembled {
  std::vector<int> query, index;
  std::vector<double> dist;
};

Assembled assemble(const FoundJob& job) {
  size_t total = static_cast<size_t>(job.total());
  Assembled a{std::vector<int>(total), std::vector<int>(total), std::vector<double>(total)};
  job.assemble(1, a.query.data(), a.index.data(), a.dist.data());
  return a;
}

// Queries [begin, end) with a step between them, as a thread of a job takes them.
void runQueries(FoundJob& job, FoundLists& lists, int begin, int end, int step,
                qel_search::FoundOrder order) {
  for (int q = begin; q < end; q += step) {
    for (const Found& f : foundBy(q)) lists.add(f.dist, f.index);
    job.record(q, lists.finish(q, order));
  }
}

TEST(FoundLists, AssembledInQueryOrderWhateverThreadFoundThem) {
  const int numQueries = 5000;  // enough points to fill several blocks
  FoundJob one(numQueries, 1LL << 40), four(numQueries, 1LL << 40);
  runQueries(one, one.newThread(), 0, numQueries, 1, qel_search::FOUND_BY_DISTANCE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    FoundLists& lists = four.newThread();
    threads.emplace_back([&four, &lists, t] {
      runQueries(four, lists, t, numQueries, 4, qel_search::FOUND_BY_DISTANCE);
    });
  }
  for (std::thread& t : threads) t.join();

  Assembled a = assemble(one), b = assemble(four);
  EXPECT_EQ(a.query, b.query);
  EXPECT_EQ(a.index, b.index);
  EXPECT_EQ(a.dist, b.dist);
  size_t at = 0;
  for (int q = 0; q < numQueries; q++) {
    ASSERT_EQ(one.count(q), q % 7);
    for (int j = 0; j < q % 7; j++, at++) {
      ASSERT_EQ(a.query[at], q + 1);
      if (j > 0) {
        bool ordered = a.dist[at - 1] < a.dist[at] ||
                       (a.dist[at - 1] == a.dist[at] && a.index[at - 1] < a.index[at]);
        ASSERT_TRUE(ordered) << "query " << q << " place " << j;
      }
    }
  }
  EXPECT_EQ(at, a.query.size());
}

TEST(FoundLists, OrdersAsAskedAndDropsAQueryUnderWay) {
  FoundJob job(3, 100);
  FoundLists& lists = job.newThread();
  const std::vector<Found> offered = {{2, 5}, {1, 9}, {2, 3}, {1, 4}};
  const std::vector<qel_search::FoundOrder> orders = {
      qel_search::FOUND_AS_OFFERED, qel_search::FOUND_BY_DISTANCE, qel_search::FOUND_BY_INDEX};
  for (int q = 0; q < 3; q++) {
    for (const Found& f : offered) lists.add(f.dist, f.index);
    job.record(q, lists.finish(q, orders[q]));
  }
  lists.add(0, 1);
  lists.drop();
  EXPECT_EQ(lists.size(), 12u);
  Assembled a = assemble(job);
  EXPECT_EQ(a.index, (std::vector<int>{6, 10, 4, 5, 5, 10, 4, 6, 4, 5, 6, 10}));
  EXPECT_EQ(a.dist, (std::vector<double>{2, 1, 2, 1, 1, 1, 2, 2, 2, 1, 2, 1}));
  EXPECT_EQ(a.query, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
}

TEST(FoundJob, BoundPassedByOneResultEndsTheJob) {
  FoundJob job(4, 5);
  FoundLists& lists = job.newThread();
  EXPECT_TRUE(job.record(0, 3));
  EXPECT_TRUE(job.record(1, 2));  // exactly the bound: still within it
  EXPECT_FALSE(job.exceeded());
  EXPECT_FALSE(job.record(2, 1));
  EXPECT_TRUE(job.exceeded());
  EXPECT_EQ(job.total(), 6);
  EXPECT_FALSE(job.record(3, 0));  // over for every later query too
  EXPECT_EQ(lists.size(), 0u);
}

}  // namespace
