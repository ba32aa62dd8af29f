\name{vorn_knn}
\alias{vorn_knn}
\alias{vorn_radius}
\title{Query a Tree: k Nearest Neighbours, or Neighbours within an L1 Radius}
\description{
  For every row of \code{query}, \code{vorn_knn} finds the \code{k} nearest
  points of the tree under the L1 (Manhattan) metric, exactly or within a factor
  \code{1 + eps}; \code{vorn_radius} finds the \code{k} nearest within L1
  distance \code{radius} and counts all the points within it.
}
\usage{
vorn_knn(tree, query, k = 1, eps = 0, search = c("standard", "priority"),
         max_visit = 0, threads = vorn_threads(), progress = interactive())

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
    \pkg{Matrix} package is made dense first (8 bytes per entry).}
  \item{k}{the number of neighbours wanted per query, a whole number of at least 1.}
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
  \item{radius}{the L1 radius (inclusive), a finite number \eqn{\ge 0}{>= 0}.}
  \item{threads}{the number of threads, a whole number of at least 1; see
    \code{\link{vorn_threads}}. No query runs on more threads than it has
    queries, nor on more than 1024: a larger value is taken as 1024. The
    results are the same for every value.}
  \item{progress}{\code{TRUE} to show a text progress bar on the console
    (stderr) for batches that run longer than about a second.}
}
\details{
  \code{k} beyond the number of points: the standard search refuses it, as
  \code{\link{knn_l1}} does; the priority and radius searches accept it and
  fill the places beyond the points found with \code{NA} and \code{Inf}.

  A long batch can be interrupted (Ctrl-C, Esc): it stops within a fraction of
  a second, releases what it held and raises R's usual interrupt; the tree
  stays usable. Only R's main thread talks to R.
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
}
\seealso{\code{\link{vorn_tree}}, \code{\link{knn_l1}}.}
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
}
\keyword{nonparametric}
