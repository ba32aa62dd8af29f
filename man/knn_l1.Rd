\name{knn_l1}
\alias{knn_l1}
\title{k Nearest Neighbours under the L1 (Manhattan) Metric}
\description{
  For every row of \code{query}, finds the \code{k} nearest rows of \code{data}
  under the L1 metric, also called the Manhattan or city-block distance: the sum
  of the absolute differences of the coordinates (no square, no root). The search
  is exact for \code{eps = 0} and approximate within a factor \code{1 + eps}
  otherwise. One kd-tree, bd-tree or brute-force set is built over \code{data} per call, serves
  all query points and is freed at the end; to query the same data again, build
  the tree once with \code{\link{vorn_tree}} and query it with
  \code{\link{vorn_knn}} or \code{\link{vorn_radius}}.
}
\usage{
knn_l1(data, query = data, k = 1, eps = 0,
       search = c("standard", "priority", "radius"),
       tree = c("kd", "bd", "brute", "auto"), radius = NULL,
       split = c("suggest", "kd", "midpt", "sl_midpt", "fair", "sl_fair"),
       shrink = c("suggest", "none", "simple", "centroid"), bucket_size = 32,
       threads = vorn_threads(), cl = NULL, exclude_self = FALSE)
}
\arguments{
  \item{data}{the data points, one per row: a numeric (double or integer)
    matrix, a data.frame of numeric columns, a matrix of the \pkg{Matrix}
    package (made dense first, 8 bytes per entry, zeros included), or a numeric
    vector (one column). It needs at least one row and one column, and finite
    values of magnitude at most \code{1e300} only (see \code{\link{vorn_tree}}).}
  \item{query}{the query points, in the same form and with as many columns as
    \code{data}; by default \code{data} itself. A point is then among its own
    neighbours at distance 0, but not necessarily first: where it has copies, a
    copy at the same distance may come before it, so dropping the first column
    does not give the other points (use \code{exclude_self = TRUE} for that). A single point is given as a numeric vector of
    \code{ncol(data)} values or as \code{matrix(point, nrow = 1)}.}
  \item{k}{the number of neighbours wanted per query point: a whole number of
    at least 1 (the radius search also takes 0: counts alone). The standard
    search needs \code{k <= nrow(data)}, or \code{k < nrow(data)} with
    \code{exclude_self = TRUE}.}
  \item{eps}{the error bound, a finite number \eqn{\ge 0}{>= 0}. With
    \code{eps > 0} the i-th reported distance is at most \code{1 + eps} times
    the true i-th nearest distance; a larger \code{eps} lets the search skip more cells.}
  \item{search}{the kind of query:
    \code{"standard"}, a depth-first descent of the tree that skips every cell
    whose distance, times \code{1 + eps}, cannot beat the k-th best so far;
    \code{"priority"}, a best-cell-first search that visits cells in increasing
    order of their distance to the query;
    \code{"radius"}, a fixed-radius search that reports the \code{k} nearest data
    points within L1 distance \code{radius} (inclusive).}
  \item{tree}{\code{"kd"} for a kd-tree, \code{"bd"} for a box-decomposition
    tree, which copes better with clustered data, \code{"brute"} for no tree:
    every query is measured against every data point, always exactly (see
    \code{\link{vorn_tree}}), which is the fastest choice at 16 dimensions or
    more on data spread evenly; \code{"auto"} picks a kd-tree or brute force
    by the data, as \code{\link{vorn_tree}} describes.}
  \item{radius}{the L1 radius of the radius search, a finite number
    \eqn{\ge 0}{>= 0} or one per query point; required there and ignored (with a warning) by the other
    searches.}
  \item{split, shrink, bucket_size}{how the tree is built, as in
    \code{\link{vorn_tree}}: by default the recommended rules (sliding midpoint,
    and for the bd-tree simple shrinking) and buckets of up to 32 points.}
  \item{threads}{the number of threads the queries run on, a whole number of
    at least 1 (more than 1024 run as 1024); see \code{\link{vorn_threads}}.
    Results are the same for every value.}
  \item{cl}{\code{NULL}, or a cluster of the \pkg{parallel} package whose
    workers have \pkg{vorn} installed: the queries are then split into one
    contiguous block per worker, each worker answers its block over the whole
    \code{data} (sent to every worker once, with its block of queries, and
    its block's results sent back), and the blocks are put back in order. The
    result is identical to a local call. With \code{exclude_self = TRUE} the
    data is split instead: a tree sharded over the cluster (one spatial cell
    of the rows per worker, see \code{\link{vorn_shard_tree}}) answers the
    self-join and is freed at the end. Each worker is sent the rows of its
    cell only and searches them against its own tree; every point's
    neighbours come back (12 bytes each: row and distance), and only the
    points whose \code{k}-th distance (or radius) reaches another cell are
    sent there, through the caller, for that cell's answers. With
    \code{eps = 0} the distances are those of a local call, and among equal
    distances the lower row comes first (as with \code{tree = "brute"},
    whose result is then identical to a local one); with \code{eps > 0} each
    stays within \code{1 + eps} of the true one.
    See \code{\link{vorn_shard_tree}} for data that is too large for one
    worker.}
  \item{exclude_self}{\code{TRUE} for the self-join: \code{query} is left
    out, every row of \code{data} is a query, and each skips itself by its row
    number while the search runs. Its copies are then its neighbours at distance
    0, and no point is ever its own neighbour. With \code{cl}, see there.}
}
\details{
  All arguments are checked once, before any native code runs, and an error
  names the argument at fault (and for \code{NA}, \code{NaN}, infinite values
  or values beyond \code{1e300} in magnitude the first row and column holding
  one). Sizes are limited to 32 bits: \code{nrow * ncol} of
  \code{data} and \code{query}, and \code{nrow(query) * k}, must stay below
  \eqn{2^{31}}{2^31}.

  With \code{eps > 0} the radius search skips cells whose distance times
  \code{1 + eps} exceeds \code{radius}, so it may miss points within the radius.

  Points at equal distance are reported in the order the search meets them.
  Duplicated data points are fine for both trees. With \code{tree = "brute"},
  \code{eps}, \code{split}, \code{shrink} and \code{bucket_size} play no
  part, and among equal distances the lower row comes first.
}
\value{
  A list with two matrices of \code{nrow(query)} rows and \code{k} columns, each
  row sorted by increasing distance, with the row names of \code{query}:
  \item{index}{integer: the 1-based row numbers in \code{data} of the neighbours.}
  \item{dist}{numeric: their L1 distances to the query point.}
  \item{count}{for \code{search = "radius"} only: an integer vector, for each
    query the number of data points within the radius, also when that is more
    than \code{k}.}
  A place that no data point filled holds \code{NA} in \code{index} and
  \code{Inf} in \code{dist}. This happens in the radius search beyond the points
  within the radius, in the priority search when \code{k > nrow(data)}, and for
  data points whose distance overflows to \code{Inf} (coordinates near
  \code{.Machine$double.xmax}); it is never a silent index 0.
}
\examples{
x <- as.matrix(datasets::quakes[, c("lat", "long", "depth", "mag")])

## exact: the 3 nearest quakes of the first five, each among its own neighbours
nn <- knn_l1(x, x[1:5, ], k = 3)
nn$index
nn$dist

## the same by brute force, through R's own Manhattan distance
d <- as.matrix(dist(x, method = "manhattan"))[1:5, ]
t(apply(d, 1, sort))[, 1:3]

## approximate, on a bd-tree, with the priority search
knn_l1(x, x[1:5, ], k = 3, eps = 0.5, search = "priority", tree = "bd")

## the 3 nearest other quakes of every quake
head(knn_l1(x, k = 3, exclude_self = TRUE)$index)

## at most 4 neighbours within L1 distance 3: unfilled places are NA / Inf
knn_l1(x, x[1:5, ], k = 4, search = "radius", radius = 3, threads = 2)
}
\seealso{\code{\link{vorn_tree}} to build a tree once and query it many times.}
\keyword{nonparametric}
