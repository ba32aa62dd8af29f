\name{vorn_shard_tree}
\alias{vorn_shard_tree}
\alias{vorn_free}
\alias{print.vorn_shard_tree}
\alias{summary.vorn_shard_tree}
\alias{print.summary.vorn_shard_tree}
\title{A Tree Sharded over the Workers of a parallel Cluster}
\description{
  \code{vorn_tree(data, ..., cl = cl)} splits the rows of \code{data} into one
  spatial cell (a shard) per worker of the cluster \code{cl}, sends each worker
  its own shard only, and has every worker build and keep a tree over it;
  \code{vorn_tree(cl = cl, load = load)} has every worker make or read its own
  rows instead. \code{vorn_knn}, \code{vorn_radius}, \code{vorn_within},
  \code{vorn_pairs} and \code{vorn_count} then take the result like a local
  tree: each query goes only to the shards that can hold its answers, and
  their answers are merged on the caller. \code{vorn_free} releases the
  workers' trees. \code{knn_l1(data, exclude_self = TRUE, cl = cl)} builds
  such a tree for its self-join and frees it at the end.
}
\usage{
vorn_free(tree)
\method{print}{vorn_shard_tree}(x, ...)
\method{summary}{vorn_shard_tree}(object, ...)
}
\arguments{
  \item{tree, x, object}{a sharded tree, as returned by
    \code{vorn_tree(..., cl = cl)}.}
  \item{...}{ignored.}
}
\details{
  \code{cl} is a cluster of the \pkg{parallel} package whose workers are
  reached by sockets, on one host (\code{makePSOCKcluster(4)}) or on several
  (\code{makePSOCKcluster(c("host1", "host2"))}), and whose workers can load
  \pkg{vorn}. The other arguments of \code{vorn_tree} are those of a local tree
  and apply to every shard. Once built, the tree does not need the caller's
  copy of the data.

  \strong{Shards.} Given \code{data}, the caller cuts it into one cell per
  worker, balanced in rows: a cell meant for several workers is cut across the
  coordinate of its widest spread at the median rank (in proportion to the
  workers on each side), until every cell is meant for one worker. Points
  equal to a cut's value may fall on either side. The caller keeps the cuts
  and the bounding box of each shard's points; rows keep their numbers (the
  rows of \code{data}). The data needs at least as many rows as the cluster has
  workers.

  Given \code{load}, a \code{function(worker, workers)} or the name of a
  function that exists on the workers (in their global environment or a
  package they attached), worker \code{i} of \code{n} calls it as
  \code{load(i, n)} and builds its tree over the rows it returns (a numeric
  matrix or data.frame, at least one row, the same columns on every worker),
  so that no row crosses the caller's sockets. A function is sent to the
  workers with its environment: keep it small. Rows are numbered shard by
  shard in the workers' order: worker 1's rows are \code{1..n1}, worker 2's
  the next, and so on (\code{summary(tree)$per_shard} shows each shard's
  \code{first_row} and \code{last_row}). To keep row numbers meaningful, have
  the loader return a fixed, documented part of the data, for instance block
  \code{i} of \code{n} of a file in its order, so that the shard-by-shard
  numbers are the file's rows; or keep, beside the tree, a table from these
  numbers to your own ids. Any spatial grouping of the loaded rows helps the
  routing below; none is needed for exact answers.

  \strong{Routing.} Queries are sent in chunks, so that neither side holds
  more than about \code{getOption("vorn.shard_chunk_results", 2^20)} results
  per shard at a time; in each chunk every shard receives its queries in one
  batch per round, all shards before any is waited for. A k-nearest query goes
  first to the shard whose box is nearest to it (the one holding it, if any);
  its \code{k}-th distance \eqn{r} then bounds the search: in a second round,
  only the shards whose box lies within \eqn{b = r / (1 + eps)} are asked for
  their \code{k} nearest within \eqn{b}, an exact search that looks no
  farther (or, with a \code{max_visit} limit, for their \code{k} nearest
  under that limit). A radius query goes, in one round, only to the shards whose
  box lies within the radius. A chunk thus costs at most two round trips, and
  up to four chunks are in flight at once: the next chunks' first rounds are
  sent before the answers to the one before them are merged, so that the
  workers search while the caller routes and merges (a search of 2000 queries
  or more goes in at least two chunks; no more, since a shard answers a large
  batch faster per query than a small one). The
  distance to a box is summed in coordinate order in double, as a point's own
  distance is, and never exceeds the computed distance of a point in it, so a
  shard that is not asked holds no point within the bound. The results are
  those of one tree over all the data:
  \itemize{
    \item the exact search gives the same distances, sorted by distance and,
      among equal distances, by the lower row number. When several points tie
      at the \code{k}-th distance, which of them are reported is up to the
      shards' searches, as for a local tree;
    \item with \code{eps > 0} every reported distance is still at most
      \code{1 + eps} times the true one of that rank;
    \item the radius search's \code{count} is the sum of the shards' counts,
      and its \code{k} closest are merged like the k-nearest results.
  }
  \strong{Self-joins and counts.} A self-join (\code{vorn_knn(tree, k = k)} or
  \code{vorn_radius(tree, radius = r)}, the query left out) sends no query
  points: each worker answers its own points against its own tree, each point
  skipping itself, and only the points whose bound (the \code{k}-th distance
  found divided by \code{1 + eps}, or the radius) reaches the box of another
  shard are sent there, through the caller, in a second round batched per
  shard. Copies of a point in other shards are found like any neighbour. A
  tree's shard answers in parts of about as many results as a chunk of
  queries, taken along its tree's leaves, up to four parts in flight: the
  caller takes in one part's answers and sends its reaching points on while
  the workers search the next.
  \code{vorn_count}, \code{k = 0} and one radius per query go, like the radius
  search, only to the shards each query's radius reaches, and the counts are
  the sums of the shards'. \code{vorn_within} goes the same way, query or
  self-join, in chunks of queries sized by the points found so far, one in
  flight at a time (the next chunk's size and its share of
  \code{max_results} follow from what the last one found), and the caller
  merges the shards' points per query (by distance, then global row);
  \code{vorn_pairs} is the self-join within the radius, keeping \code{i < j}.
  Their \code{max_results} bounds the total over all shards and chunks; the
  points found pass whole through the caller's sockets (see
  \code{\link{vorn_within}}).

  \code{threads} and \code{max_visit} apply on each worker: \code{threads}
  threads per worker, and a visit limit per shard. The standard search needs
  \code{k} to be at most the total number of rows; a shard with fewer rows
  than \code{k} is asked for all of them.

  \strong{Transfer.} Every build first asks each worker who it is (its
  process id, host and byte order). Rows and queries are then sent to every
  worker at once, a piece at a time to each socket that can take one, so that
  all workers receive together; a build with the caller's data makes each
  shard's copy of its rows only once the sockets of the shards before it are
  full, so that the first workers read while the caller copies the next
  shard's rows, and the caller never holds more than the copies still being
  written. Requests are serialized in the caller's own
  byte order, without XDR's byte swapping, to every worker of the same byte
  order (whatever \code{useXDR} the cluster was made with: a worker reads
  both). The workers' answers come back in the cluster's format:
  \code{makePSOCKcluster(..., useXDR = FALSE)} spares them the swapping too,
  and is recommended wherever every host of the cluster has the same byte
  order, as all common ones do (see the package's benchmark results for the
  difference it makes). Each worker also turns off Nagle's algorithm on its
  connection to the caller (\code{TCP_NODELAY}, where sockets allow it):
  a reply is written a few kilobytes at a time, and without this each reply
  of more than one piece could wait up to 40 ms for the caller's
  acknowledgement. A worker's reply that comes in while the caller is still
  writing a later request to it is read at once, so that neither waits for the
  other.

  \strong{Progress.} With \code{progress = TRUE}, a search or job that runs
  for more than a second shows the same bar on stderr as a local search,
  advanced as chunks of queries are answered. A self-join's bar moves part by
  part, once each part's reaching points have their answers.

  \strong{Failures.} An error on a worker stops the call with an R error that
  names the worker (its number, process id and host) and its message; the tree
  stays usable.

  Every request to a worker carries an id that its reply echoes, and a reply
  with another id is dropped, so a call never takes another call's answer.
  After an interrupt (Ctrl-C during a sharded build, query or free) or a
  timeout, the tree drains and stays usable; it is never marked unusable for
  an interrupt: requests and replies are written and read whole, and the
  replies still on their way are read and dropped by the next sharded call on
  that cluster, which waits for them (within the timeout below) before it
  takes its own. The trees of an interrupted build are freed on the workers by
  that next call.

  A worker that does not take or answer a request within
  \code{getOption("vorn.worker_timeout", 600)} seconds (stopped, overloaded or
  cut off) gives an error that names it, instead of a wait for ever. A worker
  that dies, or whose connection breaks, makes the call fail with an error
  that names it (\dQuote{has ended}, or \dQuote{cannot be reached} when its
  process is still there), and the tree unusable from then on: stop the
  cluster and build again. A worker that is gone before a build is named the
  same way, by the build's first request. A tree whose cluster was stopped is
  refused with an error.

  A sharded tree lives in its workers: \code{saveRDS} stores only a
  description of it, and a tree restored by \code{readRDS}, in this session or
  another, is refused on use (and ignored by \code{vorn_free}) before anything
  is written to the connections it names, which may by then be another
  cluster's or the user's own.

  \code{vorn_free(tree)} releases the workers' trees at once. A sharded tree
  that is garbage collected without it has its workers' trees released at the
  next sharded call (build, query or free) on any cluster, since the garbage
  collector may run while the cluster is in the middle of another exchange.
}
\value{
  \code{vorn_tree(..., cl = cl)} returns an object of class
  \code{"vorn_shard_tree"}. \code{vorn_free} returns \code{NULL}, invisibly.
  \code{print} shows the tree's kind, size and rules, how the shards were
  made, the share of the last call's queries that went to more than one
  shard, and one line per shard: its host and process id, its number of rows
  (and, for loaded shards, its first and last row), its build time, the share
  of the last call's queries it answered (\code{routed}), its box and its
  tree's statistics. \code{summary} returns a list of class
  \code{"summary.vorn_shard_tree"} with \code{type}, \code{n}, \code{d},
  \code{shards}, \code{status} (\code{"live"}, \code{"freed"}, \code{"lost"} or
  \code{"restored"}), \code{args}, \code{per_shard} (the table that
  \code{print} shows), \code{boxes} (matrices \code{lo} and \code{hi}, one row
  per shard), \code{cuts} (for spatial shards: each cut's \code{dim},
  \code{value} (the largest coordinate on its lower side), \code{lower_rows}
  and \code{upper_rows}), \code{routed} (the last call's \code{queries}, how
  many each shard was \code{asked}, and how many went \code{beyond_one} shard)
  and \code{stats} (each worker's tree summary).
}
\seealso{\code{\link{knn_l1}} with \code{cl} splits the queries instead of the data.}
\examples{
\donttest{
cl <- parallel::makePSOCKcluster(2, useXDR = FALSE)
## workers look for vorn where this session found it
invisible(parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths()))

x <- as.matrix(datasets::quakes[, c("lat", "long", "depth", "mag")])
tree <- vorn_tree(x, cl = cl)
nn <- vorn_knn(tree, x[1:5, ], k = 3)
nn$index
## the same distances as one local tree
all.equal(nn$dist, vorn_knn(vorn_tree(x), x[1:5, ], k = 3)$dist)
vorn_radius(tree, x[1:5, ], radius = 3, k = 2)$count
tree
vorn_free(tree)

## each worker makes its own rows: here, block i of 2 of the same data
loaded <- vorn_tree(cl = cl, load = function(worker, workers) {
  x <- as.matrix(datasets::quakes[, c("lat", "long", "depth", "mag")])
  x[parallel::splitIndices(nrow(x), workers)[[worker]], , drop = FALSE]
})
identical(vorn_knn(loaded, x[1:5, ], k = 3)$index, nn$index)
vorn_free(loaded)
parallel::stopCluster(cl)
}
}
\keyword{nonparametric}
