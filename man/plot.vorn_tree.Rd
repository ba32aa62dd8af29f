\name{plot.vorn_tree}
\alias{plot.vorn_tree}
\alias{plot.vorn_shard_tree}
\title{Draw a Tree, or Its Points on Two Columns}
\description{
  Draws the cells of a tree over two-dimensional points with base graphics:
  the bounding box, every cut (grey), every shrinking node's inner box (red,
  dashed) and the points; optionally query points, each with its \code{k}
  nearest neighbours circled and its L1 ball, a diamond, at the distance of the
  k-th. A tree over more dimensions is drawn as its points projected onto two
  chosen columns (\code{dims}), without cells.
}
\usage{
\method{plot}{vorn_tree}(x, query = NULL, k = 1, dims = NULL, max_points = 10000,
     col = "black", pch = 20, main = NULL, sub = NULL, xlab = NULL, ylab = NULL,
     xlim = NULL, ylim = NULL, asp = 1, legend = "topright", ...)
}
\arguments{
  \item{x}{a tree object (\code{\link{vorn_tree}}, \code{\link{vorn_load}}) of
    this R session. A sharded tree (\code{\link{vorn_shard_tree}}) is refused
    with a message: its points stay on the workers.}
  \item{query}{\code{NULL}, or query points: a matrix (or data.frame) with the
    tree's columns, or one point as a numeric vector.}
  \item{k}{the number of neighbours drawn for each query point.}
  \item{dims}{the two columns drawn, across and up. By default the two of a
    tree over two-dimensional points; a tree over more dimensions needs them
    (for instance \code{dims = c(1, 3)}) and is drawn as its points and queries
    projected onto those columns, without cells (the projection of an L1 ball
    is the diamond of the same radius, which is drawn).}
  \item{max_points}{the most points drawn: beyond it, that many evenly spaced
    rows are drawn (no random numbers are drawn) and the subtitle says how many
    of how many. The queries' neighbours are always drawn.}
  \item{col, pch}{the colour and symbol of the points: one for all, or one per
    row of the data.}
  \item{main}{the title; by default the kind and size of the tree.}
  \item{sub}{the subtitle; by default what the plot leaves out (points beyond
    \code{max_points}, the other columns).}
  \item{xlab, ylab}{the axis labels; by default the data's column names, or
    \code{"column i"}.}
  \item{xlim, ylim}{the ranges shown; by default those of the points and the
    queries. Give them to zoom in.}
  \item{asp}{the aspect ratio, 1 by default so that L1 balls look like
    diamonds; \code{NA} to fill the device.}
  \item{legend}{where the legend goes, a position
    \code{\link[graphics]{legend}} takes (\code{"topright"}, \code{"bottomleft"},
    \dots), or \code{NULL} for none.}
  \item{...}{passed to \code{\link[graphics]{plot.window}}.}
}
\details{
  A tree read from a file with no points draws an empty unit square. A
  brute-force set has no cells: only its points are drawn.
}
\value{
  Invisibly, a list: \code{cells}, the \code{\link{vorn_cells}} data frame
  (also of the columns not drawn), \code{knn}, the \code{\link{vorn_knn}}
  result of the queries (priority search) or \code{NULL}, and \code{shown},
  the row numbers of the points drawn.
}
\examples{
set.seed(1)
x <- rbind(matrix(runif(100), 50), matrix(rnorm(40, 0.3, 0.02), 20))
tree <- vorn_tree(x, "bd", bucket_size = 2)
png_file <- tempfile(fileext = ".png")
grDevices::png(png_file)
drawn <- plot(tree, query = c(0.6, 0.5), k = 5)
## zoomed in on the cluster, in colour
plot(tree, xlim = c(0.2, 0.4), ylim = c(0.2, 0.4), col = "darkgreen", pch = 3)
## four columns, projected onto long (across) and lat (up)
q4 <- vorn_tree(as.matrix(datasets::quakes[, 1:4]))
plot(q4, dims = c(2, 1), query = datasets::quakes[1, 1:4], k = 10, max_points = 500)
grDevices::dev.off()
table(drawn$cells$kind)
unlink(png_file)
}
