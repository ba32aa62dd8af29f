\name{vorn_within}
\alias{vorn_within}
\alias{vorn_pairs}
\alias{vorn_count}
\title{Every Point within an L1 Radius, Pairs within a Radius, and Counts}
\description{
  \code{vorn_within} returns, for every query, all the tree's points within L1
  distance \code{radius}; \code{vorn_pairs} returns every pair of the tree's
  points within the radius of each other, once; \code{vorn_count} counts the
  points within the radius of each query without collecting any, which is
  faster than collecting them. Without \code{query}, \code{vorn_within} and
  \code{vorn_count} search the tree's own points (a self-join): each point
  skips itself by its row, so its copies count and it never does.
}
\usage{
vorn_within(tree, query, radius, sort = TRUE, as = c("list", "sparse", "pairs"),
            max_results = 1e8, eps = 0, threads = vorn_threads(),
            progress = interactive())

vorn_pairs(tree, radius, as = c("data.frame", "sparse"), max_results = 1e8,
           eps = 0, threads = vorn_threads(), progress = interactive())

vorn_count(tree, query, radius, eps = 0, threads = vorn_threads(),
           progress = interactive())
}
\arguments{
  \item{tree}{a tree made by \code{\link{vorn_tree}} or \code{\link{vorn_load}},
    or a brute-force set (\code{vorn_tree(data, type = "brute")}), which is
    always exact, or a sharded tree (\code{\link{vorn_shard_tree}}), which
    gives the results one tree over all its rows gives (see Details).}
  \item{query}{the query points, one per row, in the forms
    \code{\link{vorn_knn}} accepts; left out, the tree's own points (a self-join).}
  \item{radius}{the L1 radius (inclusive), a finite number \eqn{\ge 0}{>= 0};
    for \code{vorn_within} and \code{vorn_count} also one such number per query
    (per point of the tree in a self-join). A point exactly at the radius is
    within it.}
  \item{sort}{\code{TRUE} to order each query's points by increasing distance,
    then by row; \code{FALSE} leaves them in the order the search met them,
    which saves the sorting.}
  \item{as}{how the result is shaped, see Value.}
  \item{max_results}{the most points (or pairs) the call may collect, a whole
    number \eqn{\ge 0}{>= 0} below \eqn{2^{31}}{2^31}. A radius that takes in
    more stops the call with an error naming the count reached, before memory
    runs out; the tree stays usable. A point found takes 12 bytes while the
    search runs and 12 to 16 more in the result, so the default, \code{1e8},
    allows up to about 3.6 GB at the peak.}
  \item{eps}{the error bound, a finite number \eqn{\ge 0}{>= 0}: with
    \code{eps > 0} the search skips cells whose distance times \code{1 + eps}
    exceeds the radius, so it may miss points farther than
    \code{radius / (1 + eps)}; every point it reports is within the radius.
    Brute-force sets ignore it.}
  \item{threads}{the number of threads, see \code{\link{vorn_threads}}. The
    results are the same for every value.}
  \item{progress}{\code{TRUE} to show a text progress bar on the console
    (stderr) for calls that run longer than about a second.}
}
\details{
  Each thread collects what its queries find in growable lists of its own;
  they are put together in query order at the end, so the memory a call needs
  follows what it finds, not \code{k} times the number of queries as with
  \code{\link{vorn_radius}}.

  A long call can be interrupted (Ctrl-C, Esc): it stops within a fraction of a
  second, releases what it held and raises R's usual interrupt; the tree stays
  usable.

  \strong{Sharded trees.} A query is sent only to the shards whose boxes its
  radius reaches, with its radius; each shard sends back the points it found
  (query, row and distance: 16 bytes a point), and the caller merges them.
  Queries cross the cluster in chunks, each chunk sent to all its shards
  before any is waited for. With \eqn{m}{m} =
  \code{getOption("vorn.shard_chunk_results", 2^20)}, the first chunk holds
  \eqn{m / d}{m / d} queries of \eqn{d}{d} coordinates, and each later one as
  many queries as bring about \eqn{m}{m} points at the rate found so far. The progress bar advances chunk by chunk, and an
  interrupt is taken between chunks or while waiting for one; the tree stays
  usable (a reply still on its way is dropped by the next call). A self-join
  (or \code{vorn_pairs}) sends no query points at first: each worker answers
  its own points against its own tree in one round, each skipping itself (for
  \code{vorn_pairs}, its own pairs \code{i < j}); then only the points whose
  radius reaches another shard's box are sent there, with their radius, in
  chunks as above. A pair across shards is found from both sides and kept
  once. \code{max_results} bounds the total over all shards and chunks, a
  pair counted once, and each shard stops as soon as what it finds exceeds
  what the call may still collect (for pairs across shards, twice that, as
  each is found twice). With \code{sort = FALSE} each query's
  points come in the order the shards gave them. \code{vorn_count} on a
  sharded tree is the radius search of \code{\link{vorn_radius}} with
  \code{k = 0}: queries go only to the shards their radius reaches, and only
  the counts (4 bytes a query and shard) come back, to be summed.
}
\value{
  \code{vorn_within}, by \code{as}:
  \item{"list"}{a list of two lists with one element per query (named by the
    row names of \code{query}): \code{index}, integer vectors of the 1-based rows
    of the points within the radius, and \code{dist}, numeric vectors of their
    distances.}
  \item{"sparse"}{a \code{\link[Matrix:dgCMatrix-class]{dgCMatrix}} of
    \code{nrow(query)} rows and as many columns as the tree has points: entry
    \code{[i, j]} is the distance from query \code{i} to point \code{j} where
    \code{j} is within the radius. A point at distance 0 is a stored entry (an
    explicit zero), so the stored pattern is the relation "within the radius".}
  \item{"pairs"}{a data frame with columns \code{query}, \code{index} and
    \code{dist}, query by query, in the order of the lists.}
  \code{vorn_pairs}: with \code{as = "data.frame"}, a data frame with columns
  \code{i}, \code{j} (1-based rows, \code{i < j}) and \code{dist}, every pair
  within the radius exactly once, ordered by \code{i} then \code{j}; with
  \code{as = "sparse"}, a symmetric \code{\link[Matrix:dsCMatrix-class]{dsCMatrix}}
  of the tree's size storing each pair once, in its upper triangle.

  \code{vorn_count}: an integer vector, for each query the number of points
  within the radius, named by the row names of \code{query}.
}
\seealso{\code{\link{vorn_knn}} and \code{\link{vorn_radius}} for the k
  nearest, also in a self-join and as a sparse graph.}
\examples{
x <- as.matrix(datasets::quakes[, c("lat", "long", "depth", "mag")])
tree <- vorn_tree(x)

## every quake within L1 distance 5 of the first three, nearest first
within <- vorn_within(tree, x[1:3, ], radius = 5, threads = 1)
within$index
lengths(within$index) == vorn_count(tree, x[1:3, ], radius = 5, threads = 1)

## the other quakes within 5 of every quake, as a sparse matrix
m <- vorn_within(tree, radius = 5, as = "sparse", threads = 1)
dim(m)
Matrix::nnzero(m)

## pairs of quakes within 2 of each other
head(vorn_pairs(tree, radius = 2, threads = 1))
}
\keyword{nonparametric}
