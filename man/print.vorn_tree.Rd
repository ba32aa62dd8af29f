\name{print.vorn_tree}
\alias{print.vorn_tree}
\alias{summary.vorn_tree}
\alias{print.summary.vorn_tree}
\alias{vorn_cells}
\title{Look at a Tree: Short Description, Statistics, Printout and Cells}
\description{
  \code{print} shows a tree in a short block (kind, size, rules, bucket size,
  leaves, depth, native memory), or with \code{full = TRUE} the library's
  printout of its nodes, up to \code{max} lines. \code{summary} gives the tree's statistics; \code{vorn_cells}
  lists its nodes with their cells.
}
\usage{
\method{print}{vorn_tree}(x, full = FALSE, points = FALSE, max = getOption("max.print"), ...)
\method{summary}{vorn_tree}(object, ...)
\method{print}{summary.vorn_tree}(x, ...)
vorn_cells(tree)
}
\arguments{
  \item{x, object, tree}{a tree made by \code{\link{vorn_tree}} or
    \code{\link{vorn_load}}; for \code{print.summary.vorn_tree}, what
    \code{summary} returned. A sharded tree has \code{print} and
    \code{summary} of its own, from what the caller keeps and the workers
    reported when they built their trees, with no call to them (see
    \code{\link{vorn_shard_tree}}); \code{vorn_cells} refuses it, as its
    nodes stay on the workers.}
  \item{full}{\code{TRUE} for the library's printout: one line per node, from
    the high side down, indented by depth. It numbers points and dimensions
    as the library does, from 0 (\code{Leaf n=1 <0>} holds the first row,
    \code{cd=0} cuts the first column), while R's results count from 1 (the
    rows in \code{index}; in \code{vorn_cells}, the nodes, \code{parent},
    \code{cut_dim} and the columns of \code{lo_1}, \code{hi_1}, \ldots).}
  \item{points}{with \code{full = TRUE}, \code{TRUE} to list the points first.}
  \item{max}{with \code{full = TRUE}, the most lines shown, a whole number of
    at least 0 or \code{Inf}. The printout indents every line by its depth, so a tree as deep
    as its data is long has a printout that grows with the square of its
    depth: the library stops writing it at \code{max} lines (or at 64 MiB of
    text, whichever comes first) and a last line says how many lines were left
    out.}
  \item{...}{not used.}
}
\value{
  \code{print}: \code{x}, invisibly.

  \code{summary}: a list of class \code{"summary.vorn_tree"} with
  \code{dim}, \code{n_points}, \code{bucket_size}, \code{n_leaves} (every
  reference to a leaf, empty ones included), \code{n_empty_leaves},
  \code{n_splits}, \code{n_shrinks}, \code{max_depth} (0 for a single leaf),
  \code{aspect_sum} and \code{aspect_mean} (of the leaf cells' capped aspect
  ratios); a brute-force set has \code{dim} and \code{n_points} only. Both
  end with the object's memory in bytes: \code{memory_nodes} (the nodes and
  the bounding box; 0 for a brute-force set), \code{memory_coordinates} (8
  bytes per coordinate) and \code{memory_order} (for a tree its permutation of
  the points, 4 bytes a point, which for a built tree is also the leaf order
  kept for \code{readRDS}; and a pointer per point for a brute-force set, a
  tree read by \code{\link{vorn_load}}, and a built tree once it was saved or
  printed with its points). \code{\link[utils]{object.size}} does not see the
  nodes nor the pointers (nor anything of a tree read by \code{\link{vorn_load}}),
  so it understates what a tree holds.

  \code{vorn_cells}: a data frame with one row per node, in preorder (a node,
  then everything below its first child, then its second): \code{depth} (0 at
  the root), \code{kind} (a factor: \code{"leaf"}, \code{"split"},
  \code{"shrink"}), \code{parent} (its row, \code{NA} for the root),
  \code{points} (below the node), \code{cut_dim} and \code{cut_val} (of a split;
  the low child lies at or below the cut), and the cell's corners
  \code{lo_1} \ldots \code{lo_d}, \code{hi_1} \ldots \code{hi_d}. The cell of a
  shrinking node's first child is its inner box; its second child has the
  shrinking node's cell, the inner box excluded. The walk needs no recursion,
  however deep the tree.
}
\seealso{\code{\link{plot.vorn_tree}}, \code{\link{vorn_tree}}.}
\examples{
tree <- vorn_tree(as.matrix(datasets::quakes[1:50, 1:2]), "bd", bucket_size = 3)
tree
summary(tree)
head(vorn_cells(tree))
print(vorn_tree(cbind(1:4, c(2, 1, 4, 3))), full = TRUE)
print(tree, full = TRUE, max = 8)
}
