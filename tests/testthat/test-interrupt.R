# Ctrl-C during a long batch or build: a child R process gets SIGINT while it works.

# Runs work() in a forked child, which notes the time an interrupt reached it,
# sends it SIGINT half a second after it started, and returns the child's result
# with the seconds from the signal to the interrupt as latency.
interrupted_child <- function(work) {
  started <- tempfile()
  on.exit(unlink(started))
  job <- parallel::mcparallel({
    writeLines("working", started)
    work()
  })
  waited <- 0
  while (!file.exists(started) && waited < 60) {
    Sys.sleep(0.05)
    waited <- waited + 0.05
  }
  Sys.sleep(0.5)
  signalled_at <- Sys.time()
  tools::pskill(job$pid, tools::SIGINT)
  result <- parallel::mccollect(job, wait = TRUE)[[1]]
  expect_false(inherits(result, "try-error"))
  expect_s3_class(result$stopped_at, "POSIXct")
  result$latency <- as.numeric(result$stopped_at - signalled_at, units = "secs")
  result
}

# The time an interrupt of expr reached this process, or NULL if expr finished.
time_of_interrupt <- function(expr) {
  tryCatch({
    expr
    NULL
  }, interrupt = function(e) Sys.time())
}

# 16 dimensions and uniform points: every query looks at most of the data, so
# the whole batch would run for many seconds; the brute-force set, being
# faster per point, gets more of them.
interrupt_cases <- list(list(type = "kd", n = 20000), list(type = "brute", n = 200000))

for (case in interrupt_cases) test_that(paste("an interrupted batch stops within a second and",
                                              "leaves the object usable:", case$type), {
  skip_on_os("windows")  # no fork, no SIGINT to another process
  set.seed(77)
  data <- matrix(stats::runif(case$n * 16), ncol = 16)
  query <- matrix(stats::runif(40000 * 16), ncol = 16)
  tree <- vorn_tree(data, type = case$type)
  result <- interrupted_child(function() {
    list(stopped_at = time_of_interrupt(vorn_knn(tree, query, k = 10, threads = 2,
                                                 progress = FALSE)),
         same_tree = vorn_knn(tree, data[1:3, ], k = 2, threads = 2),
         rebuilt = vorn_knn(vorn_tree(data, type = case$type), data[1:3, ], k = 2,
                            threads = 1))
  })
  expect_lt(result$latency, 1)
  exact <- vorn_knn(tree, data[1:3, ], k = 2, threads = 1)
  expect_identical(result$same_tree, exact)
  expect_identical(result$rebuilt, exact)
})

test_that("interrupted jobs (self-join, all within a radius) stop within a second", {
  skip_on_os("windows")
  set.seed(78)
  data <- matrix(stats::runif(20000 * 16), ncol = 16)
  query <- matrix(stats::runif(40000 * 16), ncol = 16)
  tree <- vorn_tree(data)
  jobs <- list(self_join = function() vorn_knn(tree, k = 10, threads = 2, progress = FALSE),
               within = function() vorn_within(tree, query, 2, threads = 2, progress = FALSE),
               count = function() vorn_count(tree, radius = 2, threads = 2, progress = FALSE))
  for (job in names(jobs)) {
    result <- interrupted_child(function() {
      list(stopped_at = time_of_interrupt(jobs[[job]]()),
           same_tree = vorn_within(tree, data[1:3, ], 2, threads = 2))
    })
    expect_lt(result$latency, 1, label = job)
    expect_identical(result$same_tree, vorn_within(tree, data[1:3, ], 2, threads = 1),
                     info = job)
  }
})

test_that("an interrupted build stops within a second and leaves nothing half-made", {
  skip_on_os("windows")
  # Coordinates 2^-i along each axis: the tree is as deep as the data is long,
  # and every level measures every point, so the build would run for many seconds.
  m <- 600
  d <- 50
  data <- matrix(0, d * m + 1, d)
  for (j in seq_len(d)) data[(j - 1) * m + seq_len(m), j] <- 2^-(0:(m - 1))
  result <- interrupted_child(function() {
    list(stopped_at = time_of_interrupt(vorn_tree(data)),
         after = vorn_knn(vorn_tree(data[1:50, ]), data[1:3, ], k = 2, threads = 1))
  })
  expect_lt(result$latency, 1)
  expect_identical(result$after, vorn_knn(vorn_tree(data[1:50, ]), data[1:3, ], k = 2,
                                          threads = 1))
})
