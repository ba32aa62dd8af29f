\name{plot.vorn_tree}
\alias{plot.vorn_tree}
\title{Draw a Two-Dimensional Tree}
\description{
  Draws the cells of a tree over two-dimensional points with base graphics:
  the bounding box, every cut (grey), every shrinking node's inner box (red,
  dashed) and the points; optionally query points, each with its \code{k}
  nearest neighbours circled and its L1 ball, a diamond, at the distance of the
  k-th.
}
\usage{
\method{plot}{vorn_tree}(x, query = NULL, k = 1, main = NULL, ...)
}
\arguments{
  \item{x}{a tree over two-dimensional points.}
  \item{query}{\code{NULL}, or query points (a two-column matrix).}
  \item{k}{the number of neighbours drawn for each query point.}
  \item{main}{the title; by default the kind and size of the tree.}
  \item{...}{passed to \code{\link[graphics]{plot.window}}.}
}
\value{
  Invisibly, a list: \code{cells}, the \code{\link{vorn_cells}} data frame
  drawn, and \code{knn}, the \code{\link{vorn_knn}} result of the queries
  (priority search), or \code{NULL}.
}
\examples{
set.seed(1)
x <- rbind(matrix(runif(100), 50), matrix(rnorm(40, 0.3, 0.02), 20))
tree <- vorn_tree(x, "bd", bucket_size = 2)
png_file <- tempfile(fileext = ".png")
grDevices::png(png_file)
drawn <- plot(tree, query = rbind(c(0.6, 0.5)), k = 5)
grDevices::dev.off()
table(drawn$cells$kind)
unlink(png_file)
}
