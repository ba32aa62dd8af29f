\name{vorn_save}
\alias{vorn_save}
\alias{vorn_load}
\title{Write a Tree to a File and Read It Back}
\description{
  \code{vorn_save} writes a tree, with its points, in the library's text dump
  format; \code{vorn_load} reads such a file and gives a tree whose dump,
  printout, statistics and query results are those of the tree saved.
}
\usage{
vorn_save(tree, file)
vorn_load(file)
}
\arguments{
  \item{tree}{a tree made by \code{\link{vorn_tree}} or \code{vorn_load}. A
    sharded tree (\code{\link{vorn_shard_tree}}) is refused: its points and
    trees stay on the cluster's workers, and nothing of them is fetched.}
  \item{file}{the file name; \code{vorn_load} reads regular files only.}
}
\details{
  Coordinates, cuts and bounds are written with 17 significant digits, so that
  they read back bit for bit. The file starts with the line \code{"#QEL 1.1.2"}.
  It does not record the rules the tree was built with (a tree read back shows
  them as not recorded) nor column names; a tree with shrinking nodes reads
  back as a bd-tree, any other as a kd-tree.

  A file that is not a whole, well-formed dump (a wrong header, a truncated
  text, counts or indices out of range, points that no leaf holds) is refused
  with an error that names the fault; the reader never reserves memory for
  sizes that the text does not actually hold. A directory, a device such as
  \code{/dev/zero}, a pipe or a socket is refused before anything is read, with
  an error that names the path.

  A loaded tree owns the points it read. Unlike a built tree, it does not come
  back from \code{saveRDS} / \code{readRDS}: call \code{vorn_load} again.
}
\value{
  \code{vorn_save}: the file name, invisibly. \code{vorn_load}: a
  \code{"vorn_tree"} (see \code{\link{vorn_tree}}) whose \code{file} is the file read.
}
\examples{
tree <- vorn_tree(as.matrix(datasets::quakes[, 1:4]), "bd")
file <- tempfile(fileext = ".qel")
vorn_save(tree, file)
readLines(file, n = 3)
again <- vorn_load(file)
again
identical(vorn_knn(again, datasets::quakes[1:5, 1:4], k = 3, threads = 1),
          vorn_knn(tree, datasets::quakes[1:5, 1:4], k = 3, threads = 1))
unlink(file)
}
