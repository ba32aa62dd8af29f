\name{vorn_knn}
\alias{vorn_knn}
\alias{vorn_radius}
\title{Query a Tree: k Nearest Neighbours, or Neighbours within an L1 Radius}
\description{
  For every row of \code{query}, \code{vorn_knn} finds the \code{k} nearest
  points of the tree under the L1 (Manhattan) metric, exactly or within a factor
  \code{1 + eps}; \code{vorn_radius} finds the \code{k} nearest within L1
  distance \code{radius} and counts all the points within it. Without
  \code{query}, both search the tree's own points (a self-join): each point
  skips itself by its row, so that its copies are its neighbours at distance 0
  and it is never its own.
}
\usage{
vorn_knn(tree, query, k = 1, eps = 0, search = c("standard", "priority"),
         max_visit = 0, threads = vorn_threads(), progress = interactive(),
         as = c("list", "sparse"), mode = c("directed", "union", "mutual"),
         last = FALSE)

vorn_radius(tree, query, radius, k = 1, eps = 0, threads = vorn_threads(),
            progress = interactive())
}
\arguments{
  \item{tree}{a tree made by \code{\link{vorn_tree}} or \code{\link{vorn_load}},
    or a brute-force set (\code{vorn_tree(data, type = "brute")}), which is
    always exact: it takes no notice of \code{eps} and \code{max_visit}, and
    among equal distances reports the lower row first.}
  \item{query}{the query points, one per row, in the forms \code{\link{vorn_tree}}
    accepts and with as many columns as the tree's points; where both have column
    names they must be the same. A single point is a numeric vector of as many
    values as the tree's points have coordinates, or \code{matrix(point, nrow = 1)};
    with one coordinate, a vector is a column of points. A matrix of the
    \pkg{Matrix} package is made dense first (8 bytes per entry). Left out:
    the self-join, whose queries are the tree's own points in row order.}
  \item{k}{the number of neighbours wanted per query, a whole number of at
    least 1; for \code{vorn_radius} also 0, which counts the points within the
    radius without collecting any (see \code{\link{vorn_count}}).}
  \item{eps}{the error bound, a finite number \eqn{\ge 0}{>= 0}: the i-th
    reported distance is at most \code{1 + eps} times the true i-th nearest.}
  \item{search}{\code{"standard"}, a depth-first descent, or \code{"priority"},
    which visits cells in increasing order of their distance to the query.}
  \item{max_visit}{a visit limit, 0 for none: a query stops once the number of
    data points it has measured exceeds \code{max_visit}. The count is checked
    between cells, so a leaf a query has entered is measured to its end, and a
    query may measure more points than the limit. A query cut short reports the
    best points it measured, at their true distances, but not necessarily the
    nearest; the places it left unfilled hold \code{NA} in \code{index} and
    \code{Inf} in \code{dist}, as for \code{k} beyond the points.}
  \item{radius}{the L1 radius (inclusive), a finite number \eqn{\ge 0}{>= 0},
    or one such number per query (per point of the tree in a self-join).}
  \item{threads}{the number of threads, a whole number of at least 1; see
    \code{\link{vorn_threads}}. No query runs on more threads than it has
    queries, nor on more than 1024: a larger value is taken as 1024. The
    results are the same for every value.}
  \item{progress}{\code{TRUE} to show a text progress bar on the console
    (stderr) for batches that run longer than about a second.}
  \item{as}{\code{"list"} for the two matrices below, \code{"sparse"} for the
    k-nearest graph as a \code{\link[Matrix:dgCMatrix-class]{dgCMatrix}} of
    \code{nrow(query)} rows and as many columns as the tree has points: row
    \code{i} holds the distances of query \code{i}'s neighbours in their
    columns. A neighbour at distance 0 is a stored entry (an explicit zero), so
    the stored pattern is the neighbour relation.}
  \item{mode}{for \code{as = "sparse"} in a self-join: \code{"directed"} (row
    \code{i} lists the neighbours of \code{i}), \code{"union"} (\code{i} and
    \code{j} linked, both ways, when either lists the other) or \code{"mutual"}
    (when both do). The values are the distances, the same either way.}
  \item{last}{\code{TRUE} to return only the \code{k}-th neighbour of each
    query (for density and outlier scores): two vectors instead of two
    matrices, made without building the \code{k} columns in R.}
}
\details{
  \code{k} beyond the number of points: the standard search refuses it, as
  \code{\link{knn_l1}} does; the priority and radius searches accept it and
  fill the places beyond the points found with \code{NA} and \code{Inf}.

  A long batch can be interrupted (Ctrl-C, Esc): it stops within a fraction of
  a second, releases what it held and raises R's usual interrupt; the tree
  stays usable. Only R's main thread talks to R.

  A self-join is exact: each point skips its own row while the search runs,
  rather than asking for \code{k + 1} neighbours and dropping the first, which
  goes wrong when a point has copies (the copy may come first). The standard
  search then needs \code{k} below the number of points.

  Sharded trees (\code{\link{vorn_shard_tree}}) answer all of these, in
  chunks of queries with the same progress bar and interrupts between chunks.
  A query (its coordinates, and its radius or bound) is sent only to the
  shards that can hold its answers, and each of them sends back its \code{k}
  nearest (row and distance: 12 bytes each) and, for \code{vorn_radius}, its
  count; the caller merges them. A self-join runs on the workers, each
  answering its own points, and only the points whose bound reaches another
  shard, with their bound, are sent there. See
  \code{\link{vorn_shard_tree}} for the routing.
}
\value{
  A list of two matrices of \code{nrow(query)} rows and \code{k} columns, each
  row sorted by increasing distance, with the row names of \code{query}:
  \item{index}{integer: the 1-based row numbers of the neighbours in the data
    the tree was built from; \code{NA} where no point was found.}
  \item{dist}{numeric: their L1 distances; \code{Inf} where no point was found.}
  \code{vorn_radius} adds
  \item{count}{an integer vector: for each query the number of points within
    \code{radius}, also when that is more than \code{k}.}
  With \code{last = TRUE}, \code{index} and \code{dist} are vectors: the
  \code{k}-th column alone. With \code{as = "sparse"}, a
  \code{dgCMatrix} as described for \code{as}.
}
\seealso{\code{\link{vorn_tree}}, \code{\link{knn_l1}}, \code{\link{vorn_within}}
  for every point within a radius, pairs and counts.}
\examples{
x <- as.matrix(datasets::quakes[, c("lat", "long", "depth", "mag")])
tree <- vorn_tree(x)
nn <- vorn_knn(tree, x[1:5, ], k = 3, threads = 2)
nn$index
nn$dist
vorn_knn(tree, x[1:5, ], k = 3, eps = 1, search = "priority", threads = 1)$dist

## all quakes within L1 distance 5 of the first three: the count may exceed k
within <- vorn_radius(tree, x[1:3, ], radius = 5, k = 2, threads = 1)
within$count
within$index

## self-join: the 3 nearest other quakes of every quake, and the k-NN graph
self <- vorn_knn(tree, k = 3, threads = 1)
head(self$index)
graph <- vorn_knn(tree, k = 3, as = "sparse", mode = "mutual", threads = 1)
Matrix::nnzero(graph)
## distance to the 5th nearest other point, an outlier score
score <- vorn_knn(tree, k = 5, last = TRUE, threads = 1)$dist
summary(score)
}
\keyword{nonparametric}
