# Clusters of local workers for the sharded trees' tests, and ways to make
# their workers slow or the caller interrupted.

# A cluster whose workers load this package from where the tests found it.
start_cluster <- function(workers = 2) {
  cl <- tryCatch(parallel::makePSOCKcluster(workers), error = function(e) NULL)
  if (!is.null(cl)) parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths())
  cl
}

# The two- and three-worker clusters a file of sharded tests runs on, named;
# the rest of the file is skipped where they cannot start, and on CRAN.
start_test_clusters <- function() {
  skip_on_cran()
  cl <- start_cluster()
  skip_if(is.null(cl), "a local PSOCK cluster cannot start here")
  cl3 <- start_cluster(3)
  skip_if(is.null(cl3), "a local PSOCK cluster of three workers cannot start here")
  list(`2 workers` = cl, `3 workers` = cl3)
}

# Stops cl, or at least closes its connections when a worker is gone.
stop_quietly <- function(cl) {
  stopped <- tryCatch(parallel::stopCluster(cl), error = function(e) FALSE)
  if (isFALSE(stopped)) for (node in cl) try(close(node$con), silent = TRUE)
}

# What every worker holds in its registry.
held_ids <- function(cl) {
  parallel::clusterCall(cl, function() ls(asNamespace("vorn")$shard_registry))
}

# Among equal distances, the lower row number first.
rows_ordered <- function(nn) {
  all(vapply(seq_len(nrow(nn$index)), function(i) {
    ok <- !is.na(nn$index[i, ])
    o <- order(nn$dist[i, ok], nn$index[i, ok])
    identical(o, seq_along(o))
  }, logical(1)))
}

# Makes worker i of cl wait `seconds` before each call of the package function
# `name` while code runs, so that a test can interrupt the caller mid-exchange.
with_slow_worker <- function(cl, i, name, seconds, code) {
  parallel::clusterCall(cl[i], function(name, seconds) {
    original <- get(name, envir = asNamespace("vorn"))
    assign(".vorn_original", original, envir = globalenv())
    utils::assignInNamespace(name, function(...) {
      Sys.sleep(seconds)
      original(...)
    }, "vorn")
  }, name, seconds)
  # A worker the test killed has nothing to restore.
  on.exit(try(parallel::clusterCall(cl[i], function(name) {
    utils::assignInNamespace(name, get(".vorn_original", envir = globalenv()), "vorn")
  }, name), silent = TRUE))
  code
}

# Whether code was interrupted by the SIGINT (as Ctrl-C sends) that a forked
# child sends this process after `seconds`.
interrupted <- function(code, seconds = 0.4) {
  me <- Sys.getpid()
  job <- parallel::mcparallel({
    Sys.sleep(seconds)
    tools::pskill(me, tools::SIGINT)
  })
  on.exit(parallel::mccollect(job))
  tryCatch({
    code
    FALSE
  }, interrupt = function(e) TRUE)
}

# Runs code while every worker of cl counts its calls of the package function
# `name`: code's value, and each worker's count.
with_counted_calls <- function(cl, name, code) {
  parallel::clusterCall(cl, function(name) {
    original <- get(name, envir = asNamespace("vorn"))
    assign(".vorn_original", original, envir = globalenv())
    assign(".vorn_calls", 0, envir = globalenv())
    utils::assignInNamespace(name, function(...) {
      assign(".vorn_calls", get(".vorn_calls", envir = globalenv()) + 1, envir = globalenv())
      original(...)
    }, "vorn")
  }, name)
  on.exit(parallel::clusterCall(cl, function(name) {
    utils::assignInNamespace(name, get(".vorn_original", envir = globalenv()), "vorn")
  }, name))
  value <- code
  calls <- parallel::clusterCall(cl, function() get(".vorn_calls", envir = globalenv()))
  list(value = value, calls = unlist(calls))
}
