// The bounded k-best list in which every query collects its candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "vorn.h"

namespace {

typedef std::pair<QELdistance, QELindex> Pair;

// The counted pairs of the list, in place order.
std::vector<Pair> held(const QELkBest& list) {
  std::vector<Pair> out;
  for (int i = 0; i < list.numHeld; i++) out.push_back({list.keyAt(i), list.infoAt(i)});
  return out;
}

TEST(QELkBest, MakeGivesAnEmptyList) {
  QELkBest list(4);
  EXPECT_EQ(list.capacity, 4);
  EXPECT_EQ(list.numHeld, 0);
  EXPECT_NE(list.slots, nullptr);
  EXPECT_EQ(list.worstKey(), QEL_DIST_MAX);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(list.keyAt(i), QEL_DIST_MAX);
    EXPECT_EQ(list.infoAt(i), QEL_NO_INDEX);
  }
}

// Each row: one offer, then the whole list and its worst key.
TEST(QELkBest, CapacityThreeSequence) {
  struct Step {
    Pair offer;
    std::vector<Pair> after;
    QELdistance worst;
  };
  const std::vector<Step> steps = {
      {{5, 10}, {{5, 10}}, QEL_DIST_MAX},
      {{2, 11}, {{2, 11}, {5, 10}}, QEL_DIST_MAX},
      {{2, 12}, {{2, 11}, {2, 12}, {5, 10}}, 5},
      {{7, 13}, {{2, 11}, {2, 12}, {5, 10}}, 5},  // not below the worst key: no change
      {{1, 14}, {{1, 14}, {2, 11}, {2, 12}}, 2},
  };
  QELkBest list(3);
  for (size_t s = 0; s < steps.size(); s++) {
    list.add(steps[s].offer.first, steps[s].offer.second);
    EXPECT_EQ(held(list), steps[s].after) << "after offer " << s;
    EXPECT_EQ(list.worstKey(), steps[s].worst) << "after offer " << s;
  }
}

// The spare place receives the pair that falls out, so add never tests for fullness.
TEST(QELkBest, SparePlaceReceivesThePairThatFallsOut) {
  QELkBest list(3);
  list.add(5, 10);
  list.add(2, 11);
  list.add(2, 12);
  list.add(7, 13);
  EXPECT_EQ(list.slots[3].key, 7.0);
  EXPECT_EQ(list.slots[3].info, 13);
  list.add(1, 14);
  EXPECT_EQ(list.slots[3].key, 5.0);
  EXPECT_EQ(list.slots[3].info, 10);
  EXPECT_EQ(list.numHeld, 3);
}

TEST(QELkBest, EqualKeysKeepTheOrderOffered) {
  QELkBest list(5);
  list.add(3, 0);
  list.add(1, 1);
  list.add(3, 2);
  list.add(1, 3);
  list.add(3, 4);
  EXPECT_EQ(held(list), (std::vector<Pair>{{1, 1}, {1, 3}, {3, 0}, {3, 2}, {3, 4}}));
}

TEST(QELkBest, FullListOfferedItsWorstKeyStaysUnchanged) {
  QELkBest list(2);
  list.add(4, 1);
  list.add(6, 2);
  ASSERT_EQ(list.worstKey(), 6.0);
  list.add(6, 3);
  EXPECT_EQ(held(list), (std::vector<Pair>{{4, 1}, {6, 2}}));
  list.add(4, 4);  // equal to the best: goes after it and pushes out the worst
  EXPECT_EQ(held(list), (std::vector<Pair>{{4, 1}, {4, 4}}));
  EXPECT_EQ(list.worstKey(), 4.0);
}

TEST(QELkBest, PartlyFilledListReportsSentinelsBeyondNumHeld) {
  QELkBest list(4);
  list.add(3, 7);
  list.add(1, 8);
  EXPECT_EQ(list.numHeld, 2);
  EXPECT_EQ(list.worstKey(), QEL_DIST_MAX);
  EXPECT_EQ(list.keyAt(0), 1.0);
  EXPECT_EQ(list.infoAt(0), 8);
  EXPECT_EQ(list.keyAt(1), 3.0);
  EXPECT_EQ(list.infoAt(1), 7);
  for (int i : {2, 3, 4, 100}) {
    EXPECT_EQ(list.keyAt(i), QEL_DIST_MAX) << i;
    EXPECT_EQ(list.infoAt(i), QEL_NO_INDEX) << i;
  }
}

TEST(QELkBest, CapacityOneKeepsOnlyStrictlySmallerKeys) {
  struct Step {
    Pair offer, kept;
  };
  const std::vector<Step> steps = {
      {{5, 0}, {5, 0}}, {{7, 1}, {5, 0}}, {{5, 2}, {5, 0}},
      {{4, 3}, {4, 3}}, {{4, 4}, {4, 3}}, {{0, 5}, {0, 5}},
  };
  QELkBest list(1);
  for (const Step& s : steps) {
    list.add(s.offer.first, s.offer.second);
    EXPECT_EQ(list.numHeld, 1);
    EXPECT_EQ(Pair(list.keyAt(0), list.infoAt(0)), s.kept) << "offer " << s.offer.second;
    EXPECT_EQ(list.worstKey(), s.kept.first);
  }
}

// Capacity 0 or below: offers are accepted but never counted. Under the sanitizers
// this also shows that nothing is written or read outside the places.
TEST(QELkBest, CapacityZeroAndNegativeCountNothing) {
  for (int k : {0, -1, -5}) {
    QELkBest list(k);
    for (int i = 0; i < 10; i++) list.add(10.0 - i, i);
    EXPECT_EQ(list.numHeld, 0) << "capacity " << k;
    for (int i : {0, 1, 5}) {
      EXPECT_EQ(list.keyAt(i), QEL_DIST_MAX) << "capacity " << k << " place " << i;
      EXPECT_EQ(list.infoAt(i), QEL_NO_INDEX) << "capacity " << k << " place " << i;
    }
    // Nothing can ever be kept, so the bound is one that prunes every positive distance.
    EXPECT_EQ(list.worstKey(), 0.0) << "capacity " << k;
  }
}

// Against an independent oracle: a stable sort by key of everything offered.
TEST(QELkBest, RandomOffersMatchStableSortOracle) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> keyDist(0, 20);  // small range: many ties
  // 15: the longest list kept inside the object; 16: the shortest allocated.
  for (int k : {1, 2, 3, 7, 15, 16, 50}) {
    for (int trial = 0; trial < 20; trial++) {
      const int offers = static_cast<int>(rng() % 40);
      QELkBest list(k);
      std::vector<Pair> all;
      for (int i = 0; i < offers; i++) {
        QELdistance key = keyDist(rng) * 0.5;
        list.add(key, i);
        all.push_back({key, i});
        std::vector<Pair> sorted = all;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Pair& a, const Pair& b) { return a.first < b.first; });
        sorted.resize(std::min<size_t>(sorted.size(), static_cast<size_t>(k)));
        ASSERT_EQ(held(list), sorted) << "k " << k << " trial " << trial << " offer " << i;
        QELdistance worst =
            static_cast<int>(sorted.size()) == k ? sorted.back().first : QEL_DIST_MAX;
        ASSERT_EQ(list.worstKey(), worst);
      }
    }
  }
}

// A list for k best of at most maxOffers candidates keeps min(k, maxOffers)
// places, in the caller's room when given, and answers exactly as a list of k
// places: while k exceeds what can be offered it never counts as full.
TEST(QELkBest, RoomFollowsTheOffersNotK) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> keyDist(0, 9);
  struct Case {
    int k, maxOffers;
  } cases[] = {{1 << 28, 5}, {20, 20}, {20, 19}, {3, 40}, {0, 4}, {4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "k " << c.k << " of " << c.maxOffers);
    std::vector<QELkBest::Slot> room(QELkBest::roomNeeded(c.k, c.maxOffers));
    QELkBest small(c.k, c.maxOffers, room.data());
    EXPECT_EQ(small.capacity, std::min(c.k, c.maxOffers));
    int reference = std::min(c.k, 64);  // as many places as any offers can fill here
    QELkBest full(reference > c.maxOffers ? reference : c.k);
    EXPECT_EQ(small.worstKey(), full.worstKey());
    for (int i = 0; i < c.maxOffers; i++) {
      QELdistance key = keyDist(rng);
      small.add(key, i);
      full.add(key, i);
      ASSERT_EQ(small.worstKey(), full.worstKey()) << "offer " << i;
    }
    for (int i = 0; i < std::min(c.k, 64); i++) {
      EXPECT_EQ(small.keyAt(i), full.keyAt(i)) << i;
      EXPECT_EQ(small.infoAt(i), full.infoAt(i)) << i;
    }
  }
}

}  // namespace
