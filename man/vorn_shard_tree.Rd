\name{vorn_shard_tree}
\alias{vorn_shard_tree}
\alias{vorn_free}
\alias{print.vorn_shard_tree}
\alias{summary.vorn_shard_tree}
\alias{print.summary.vorn_shard_tree}
\title{A Tree Sharded over the Workers of a parallel Cluster}
\description{
  \code{vorn_tree(data, ..., cl = cl)} splits the rows of \code{data} into one
  contiguous block (a shard) per worker of the cluster \code{cl}, sends each
  worker its own shard only, and has every worker build and keep a tree over it.
  \code{vorn_knn} and \code{vorn_radius} then take the result like
  a local tree: every query goes to every shard and the shards' answers are
  merged on the caller. \code{vorn_free} releases the workers' trees.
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
  \code{cl} is any cluster of the \pkg{parallel} package, on one host
  (\code{makePSOCKcluster(4)}) or on several
  (\code{makePSOCKcluster(c("host1", "host2"))}), whose workers can load
  \pkg{vorn}. The other arguments of \code{vorn_tree} are those of a local
  tree and apply to every shard. Shard sizes differ by at most one row, and
  the data needs at least as many rows as the cluster has workers. Once built,
  the tree does not need the caller's copy of the data.

  Queries are sent to the workers in chunks, so that neither side holds more
  than about \code{getOption("vorn.shard_chunk_results", 2^20)} results per
  shard at a time. Each shard answers with global row numbers (the rows of
  \code{data}), and the caller keeps the \code{k} best of all shards:
  \itemize{
    \item the exact search gives the same distances as one tree over all the
      data. The results are sorted by distance and, among equal distances,
      by the lower row number. When several points tie at the \code{k}-th
      distance, which of them are reported is up to the shards' searches, as
      for a local tree;
    \item with \code{eps > 0} every reported distance is still at most
      \code{1 + eps} times the true one of that rank;
    \item the radius search's \code{count} is the sum of the shards' counts,
      and its \code{k} closest are merged like the k-nearest results.
  }
  \code{threads} and \code{max_visit} apply on each worker: \code{threads}
  threads per worker, and a visit limit per shard. The standard search needs
  \code{k} to be at most the total number of rows; a shard with fewer rows
  than \code{k} is asked for all of them.

  An error on a worker stops the query with an R error that names the worker
  (its number, process id and host) and its message; the tree stays usable.

  Every request to a worker carries an id that its reply echoes, and a reply
  with another id is dropped, so a call never takes another call's answer.
  After an interrupt (Ctrl-C during a sharded build, query or free) or a
  timeout, the tree stays usable: the replies still on their way are read and
  dropped by the next sharded call on that cluster, which waits for them
  first. The trees of an interrupted build are freed on the workers by that
  next call.

  A worker that does not take or answer a request within
  \code{getOption("vorn.worker_timeout", 600)} seconds (stopped, overloaded or
  cut off) gives an error that names it, instead of a wait for ever. A worker
  that dies, or whose connection breaks, makes the call fail with an error
  that names it, and the tree unusable from then on: stop the cluster and build
  again. A tree whose cluster was stopped is refused with an error. Clusters
  must reach their workers by sockets (\code{makePSOCKcluster},
  \code{makeForkCluster}); other kinds are refused.

  A sharded tree lives in its workers: \code{saveRDS} stores only a
  description of it, and a tree restored by \code{readRDS}, in this session or
  another, is refused on use (and by \code{vorn_free}) before anything is
  written to the connections it names, which may by then be other clusters'
  or the user's own.

  \code{vorn_free(tree)} releases the workers' trees at once. A sharded tree
  that is garbage collected without it has its workers' trees released at the
  next sharded call (build, query or free) on any cluster, since the garbage
  collector may run while the cluster is in the middle of another exchange.
}
\value{
  \code{vorn_tree(..., cl = cl)} returns an object of class
  \code{"vorn_shard_tree"}. \code{vorn_free} returns \code{NULL}, invisibly.
  \code{print} shows the tree's kind, size and rules and one line per shard:
  its host and process id, its first and last row, its number of rows and its
  tree's statistics. \code{summary} returns a list of class
  \code{"summary.vorn_shard_tree"} with \code{type}, \code{n}, \code{d},
  \code{shards}, \code{status} (\code{"live"}, \code{"freed"}, \code{"lost"}
  or \code{"restored"}), \code{args}, \code{per_shard} (the table that \code{print}
  shows) and \code{stats} (each worker's tree summary).
}
\seealso{\code{\link{knn_l1}} with \code{cl} splits the queries instead of the data.}
\examples{
\donttest{
cl <- parallel::makePSOCKcluster(2)
## workers look for vorn where this session found it
invisible(parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths()))

x <- as.matrix(datasets::quakes[, c("lat", "long", "depth", "mag")])
tree <- vorn_tree(x, cl = cl)
tree
nn <- vorn_knn(tree, x[1:5, ], k = 3)
nn$index
## the same distances as one local tree
all.equal(nn$dist, vorn_knn(vorn_tree(x), x[1:5, ], k = 3)$dist)
vorn_radius(tree, x[1:5, ], radius = 3, k = 2)$count

vorn_free(tree)
parallel::stopCluster(cl)
}
}
\keyword{nonparametric}
