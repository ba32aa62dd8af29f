\name{vorn_tree}
\alias{vorn_tree}
\title{Build a kd-Tree, bd-Tree or Brute-Force Set over Points for L1 Nearest-Neighbour Queries}
\description{
  Builds a tree over the rows of \code{data} once, to be queried any number of
  times with \code{\link{vorn_knn}} and \code{\link{vorn_radius}}, saved with
  \code{\link{vorn_save}}, and looked at with \code{print}, \code{summary},
  \code{\link{vorn_cells}} and \code{plot}.
}
\usage{
vorn_tree(data, type = c("kd", "bd", "brute", "auto"),
          split = c("suggest", "kd", "midpt", "sl_midpt", "fair", "sl_fair"),
          shrink = c("suggest", "none", "simple", "centroid"), bucket_size = 32,
          cl = NULL, load = NULL)
}
\arguments{
  \item{data}{the data points, one per row: a numeric matrix, a data.frame of
    numeric columns, a matrix of the \pkg{Matrix} package (a sparse
    \code{dgCMatrix} and the like, or a dense one) or a numeric vector (one
    column), with at least one row and finite values only, each of magnitude
    at most \code{1e300} (see Details). Its column names, if any, are kept:
    queries with column names must then have the same ones.}
  \item{type}{\code{"kd"} for a kd-tree; \code{"bd"} for a box-decomposition
    tree, whose shrinking nodes cut a cell down to an inner box around a
    cluster of points, which helps on clustered data; \code{"brute"} for no tree
    at all, a brute-force set: every query measures its distance to every
    point, many queries at a time over blocks of points that stay in cache.
    Its results are always exact, and at 16 dimensions or more on data spread
    evenly it is faster than either tree, which must then visit most points
    anyway. \code{split}, \code{shrink} and \code{bucket_size} are checked
    but not used, and not recorded (\code{NA}). \code{"auto"} looks at a
    sample of the rows and builds a brute-force set where a kd-tree would visit
    most points, else a kd-tree (see Details). The kinds may be abbreviated;
    \code{"b"} stands for \code{"bd"}.}
  \item{split}{the splitting rule: \code{"kd"} cuts the widest spread at its
    median; \code{"midpt"} cuts the longest side of the cell in the middle;
    \code{"sl_midpt"} does the same but slides the cut to the nearest point when
    one side would be empty; \code{"fair"} and \code{"sl_fair"} cut so that cells
    keep a bounded aspect ratio. \code{"suggest"} is the recommended rule,
    \code{"sl_midpt"}.}
  \item{shrink}{for bd-trees, the shrinking rule: \code{"none"} (never shrink:
    the tree is a kd-tree), \code{"simple"} (shrink to the points' enclosing box
    when it is much smaller than the cell) or \code{"centroid"} (shrink by
    repeated splitting around the centre of the points). \code{"suggest"} is the
    recommended rule, \code{"simple"}. Not used by kd-trees.}
  \item{bucket_size}{the most points a leaf holds, a whole number of at least 1.
    The default, 32, was within 10\% of the fastest bucket size (1 to 32) for
    build and ten-neighbour queries in most of the cases measured (uniform,
    clustered and near-surface data, 2 to 16 dimensions, \eqn{10^5}{1e5} to
    \eqn{10^7}{1e7} points, 1 and 8 threads), where queries in buckets of 1
    took 2.7 times as long (geometric mean); larger buckets also take less memory (about 4 bytes of
    nodes a point at 32, against 80 at 1). Smaller buckets can pay for few
    neighbours on data near a low-dimensional surface.}
  \item{cl}{\code{NULL} for a tree in this R session, or a cluster of the
    \pkg{parallel} package: the rows are then split into one spatial shard per
    worker, each worker is sent the rows of its shard only (with their row
    numbers) and keeps a tree over it, and the result is a sharded tree (see
    \code{\link{vorn_shard_tree}}). The workers send back the box of their
    points and their tree's statistics.}
  \item{load}{with \code{cl} and instead of \code{data}: a
    \code{function(worker, workers)}, or the name of a function that exists on
    the workers, that returns the rows of worker number \code{worker} of
    \code{workers}, made or read on that worker, so that no row crosses the
    caller's sockets (see \code{\link{vorn_shard_tree}}).}
}
\details{
  The coordinates are copied once into the object, one point per column, and
  the native tree points into that copy, which a kd- or bd-tree then reorders,
  in place, so that each of its leaves reads its points from one run of memory
  (results, indices and everything shown stay as for the data's own row
  order); the object needs no other copy of the data. The native tree is freed
  when the object is garbage collected (and at the end of the session).

  Coordinates lie within \eqn{[-10^{300}, 10^{300}]}{[-1e300, 1e300]}: inside
  it no cell side and no L1 distance can overflow, and every answer is exact.
  A value beyond it (such as \code{-1.5e308}) is refused, as \code{NA},
  \code{NaN} and infinite values are, with an error that names the limit, the
  row and the column.

  A matrix of the \pkg{Matrix} package is made dense first: the tree reads 8
  bytes for every entry, zeros included, so a sparse \code{n x d} matrix costs
  \code{8 * n * d} bytes for the dense copy (besides the object's own copy),
  however few entries it stores.

  The object's memory is partly outside R's view: \code{print} and
  \code{summary} report it (the nodes, the coordinates, and the order of the
  points: the tree's permutation, which for a built tree is the leaf order R
  keeps, and a pointer per point where there are pointers, see
  \code{\link{summary.vorn_tree}}). \code{\link[utils]{object.size}} does not
  see the nodes nor the pointers, nor anything of a tree read by
  \code{\link{vorn_load}}; it counts the coordinates and the leaf order that R
  keeps for a built tree.

  \code{saveRDS} and \code{readRDS} (and \code{save} / \code{load}) keep the
  coordinates and the rules but not the native tree, which is rebuilt, the
  same as before, the first time the restored object is used. A tree read by
  \code{\link{vorn_load}} cannot be rebuilt that way: read the file again.

  A long build can be interrupted (Ctrl-C, Esc) as queries can (see
  \code{\link{vorn_knn}}): it stops within a fraction of a second, leaves
  nothing behind and raises R's usual interrupt.

  \code{type = "auto"} chooses between a kd-tree and brute force by the
  data's relative contrast: how many times farther a typical point lies than
  the nearest one, measured (exactly, by brute force) on up to 1,000 evenly
  spaced rows, the medians of the distances from each to its nearest other row
  and to the row half the sample away. Below 3 it builds a brute-force set,
  else a kd-tree with the given \code{split} and \code{bucket_size}; it draws
  no random numbers and takes a few milliseconds (35 at 128 dimensions).
  \code{print} says what was
  chosen and why, and the object keeps the contrast. Measured at
  \eqn{n = 10^4}{n = 1e4} to \eqn{10^6}{1e6}, one thread, 200 queries of the
  data's own distribution (see the package's \file{bench/README.md}): on points
  spread evenly the contrast is about 7 at 4 dimensions, 3.1 at 8, 2.6 at 10,
  2.0 at 16 and lower beyond; from 10 dimensions on, where it is below 3, a
  kd-tree of bucket size 1 is 2.7 to 44 times slower than brute force (bucket
  size 16: 1.2 to 16 times). Points in 20 tight clusters, near a
  two-dimensional surface or in a four-dimensional subspace keep a contrast
  above 6 in every dimension up to 128, and a kd-tree is then faster than brute
  force or at most about 3 times slower (4.3 times for the subspace at 128
  dimensions and 10,000 points). With the default bucket size, 32, at
  \eqn{n = 10^5}{n = 1e5} and \eqn{10^6}{1e6}: at 8 dimensions on points
  spread evenly (contrast 3.1) the tree takes 0.9 to 1.2 times brute force's
  time at \eqn{10^5}{1e5} points and a third of it at \eqn{10^6}{1e6}; at 9
  (contrast 2.7 to 2.8, brute force chosen) it is 1.5 times slower at
  \eqn{10^5}{1e5} and 1.7 times faster at \eqn{10^6}{1e6}; from 10 on, 1.1 to
  11 times slower. With a million points or more in 9 or 10 dimensions, a
  kd-tree asked for by \code{type = "kd"} is faster (9) or about as fast
  (10).
  The contrast says nothing about the queries: for queries far from the data,
  or for a handful of queries (brute force builds nothing), pick the kind
  yourself. A bd-tree is never chosen; with \code{load} (rows that only the
  workers hold) \code{"auto"} is refused.

  A brute-force set answers every search exactly: \code{eps} and
  \code{max_visit} make no difference, its priority search is its standard
  one (with \code{k} above the number of points filling the places beyond them
  with \code{NA} and \code{Inf}, as the trees' priority search does), and
  among equal distances the lower row comes first. \code{print} and
  \code{summary} give its size only, \code{vorn_cells} one leaf holding every
  point in their bounding box, \code{plot} its points; \code{vorn_save}
  refuses it, as there is no tree to write (keep the data, or the object with
  \code{saveRDS}).
}
\value{
  An object of class \code{"vorn_tree"}: a list holding the native tree's
  external pointer (\code{ptr}) and what it was built from: \code{type},
  \code{split} (\code{NA} for brute-force sets), \code{shrink} (\code{NA}
  unless a bd-tree), \code{bucket_size} (\code{NA} for brute-force sets),
  \code{n} and \code{d} (rows and columns of \code{data}), \code{colnames} and
  \code{file} (\code{NULL} unless read by \code{\link{vorn_load}}); with
  \code{type = "auto"}, also \code{contrast}, the relative contrast measured
  (\code{NaN} for fewer than 3 rows or rows all alike).
}
\seealso{\code{\link{vorn_knn}}, \code{\link{vorn_radius}}, \code{\link{vorn_save}},
  \code{\link{print.vorn_tree}}, \code{\link{plot.vorn_tree}}, \code{\link{knn_l1}}.}
\examples{
x <- as.matrix(datasets::quakes[, c("lat", "long", "depth", "mag")])
tree <- vorn_tree(x, type = "bd", bucket_size = 4)
tree
vorn_knn(tree, x[1:3, ], k = 3, threads = 2)

## every splitting rule finds the same exact distances
sapply(c("kd", "midpt", "sl_midpt", "fair", "sl_fair"), function(rule)
  vorn_knn(vorn_tree(x, split = rule), x[1, , drop = FALSE], k = 3, threads = 1)$dist)

## no tree: every query measured against every point, with the same results
set <- vorn_tree(x, type = "brute")
set
identical(vorn_knn(set, x[1:3, ], k = 3, threads = 2)$dist,
          vorn_knn(tree, x[1:3, ], k = 3, threads = 2)$dist)

## the kind chosen by the data: 16 columns spread evenly, then points near a line
set.seed(1)
vorn_tree(matrix(runif(16000), ncol = 16), type = "auto")
u <- runif(1000)
vorn_tree(cbind(u, 2 * u, 1 - u) + rnorm(3000, sd = 0.001), type = "auto")
}
\keyword{nonparametric}
