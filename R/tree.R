# Tree objects: a native tree behind an external pointer, with what it was
# built from. The pointer protects the coordinates the tree reads (one point
# per column), so that an object restored by readRDS can be rebuilt from them.

# The library's numbers for the kinds and rules. Choices come first in the
# order match.arg takes its default from.
tree_types <- c(kd = 0L, bd = 1L)
split_rules <- c(suggest = 5L, kd = 0L, midpt = 1L, sl_midpt = 3L, fair = 2L, sl_fair = 4L)
shrink_rules <- c(suggest = 3L, none = 0L, simple = 1L, centroid = 2L)
# What the recommended rules are.
suggested <- c(split = "sl_midpt", shrink = "simple")

vorn_tree <- function(data, type = c("kd", "bd"),
                      split = c("suggest", "kd", "midpt", "sl_midpt", "fair", "sl_fair"),
                      shrink = c("suggest", "none", "simple", "centroid"), bucket_size = 1,
                      cl = NULL) {
  type <- choose_option(type, names(tree_types), "type")
  split <- choose_option(split, names(split_rules), "split")
  shrink <- choose_option(shrink, names(shrink_rules), "shrink")
  bucket_size <- check_whole(bucket_size, "bucket_size")
  x <- as_point_matrix(data, "data")
  if (nrow(x) < 1) stop_arg("data must have at least one row")
  if (!is.null(cl)) {
    return(shard_tree(x, cl, type = type, split = split, shrink = shrink,
                      bucket_size = bucket_size))
  }
  if (type != "bd") shrink <- NA_character_
  ptr <- .Call(C_vorn_build, x, tree_types[[type]], split_rules[[split]],
               shrink_code(shrink), bucket_size)
  new_tree(ptr, type, split, shrink, bucket_size, nrow(x), ncol(x), colnames(x))
}

shrink_code <- function(shrink) if (is.na(shrink)) 0L else shrink_rules[[shrink]]

new_tree <- function(ptr, type, split, shrink, bucket_size, n, d, colnames, file = NULL) {
  structure(list(ptr = ptr, type = type, split = split, shrink = shrink,
                 bucket_size = bucket_size, n = n, d = d, colnames = colnames, file = file),
            class = "vorn_tree")
}

check_tree <- function(tree) {
  if (!inherits(tree, "vorn_tree")) {
    stop_arg("tree must be a vorn_tree made by vorn_tree() or vorn_load(), not ",
             class(tree)[1])
  }
}

# The tree's external pointer, with its tree rebuilt if the object lost it
# (saveRDS and readRDS keep the coordinates but not the native tree).
native_ptr <- function(tree) {
  check_tree(tree)
  if (!.Call(C_vorn_is_live, tree$ptr)) {
    if (!is.null(tree$file)) {
      stop_arg("this tree was read from '", tree$file, "' by vorn_load(), and its native part ",
               "does not survive saveRDS()/readRDS() or a new session: call vorn_load() again")
    }
    .Call(C_vorn_rebuild, tree$ptr, tree_types[[tree$type]], split_rules[[tree$split]],
          shrink_code(tree$shrink), tree$bucket_size)
  }
  tree$ptr
}

vorn_save <- function(tree, file) {
  ptr <- native_ptr(tree)
  file <- check_file(file)
  .Call(C_vorn_write, ptr, file, 0L)
  invisible(file)
}

vorn_load <- function(file) {
  file <- check_file(file)
  if (!file.exists(file)) stop_arg("file '", file, "' does not exist")
  # The reader warns about a text whose leaves miss points; that is a broken
  # file too. The warning is muffled where it is raised, so it cannot jump
  # out of the reader.
  incomplete <- NULL
  ptr <- tryCatch(
    withCallingHandlers(.Call(C_vorn_load, file), warning = function(w) {
      incomplete <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }),
    error = function(e) stop_arg("cannot read a tree from '", file, "': ", conditionMessage(e)))
  if (!is.null(incomplete)) {
    .Call(C_vorn_release, ptr)
    stop_arg("cannot read a tree from '", file, "': ", incomplete)
  }
  st <- .Call(C_vorn_stats, ptr)
  # The dump does not record the rules; a tree with shrinking nodes is a bd-tree.
  new_tree(ptr, if (st$n_shrinks > 0) "bd" else "kd", NA_character_, NA_character_,
           st$bucket_size, st$n_points, st$dim, NULL, file = file)
}

check_file <- function(file) {
  if (!is.character(file) || length(file) != 1 || is.na(file) || !nzchar(file)) {
    stop_arg("file must be a single file name, not ", shown(file))
  }
  path.expand(file)
}

vorn_cells <- function(tree) {
  cells <- .Call(C_vorn_cells, native_ptr(tree))
  d <- ncol(cells$lo)
  colnames(cells$lo) <- paste0("lo_", seq_len(d))
  colnames(cells$hi) <- paste0("hi_", seq_len(d))
  data.frame(depth = cells$depth,
             kind = factor(c("leaf", "split", "shrink")[cells$kind],
                           levels = c("leaf", "split", "shrink")),
             parent = cells$parent, points = cells$points, cut_dim = cells$cut_dim,
             cut_val = cells$cut_val, cells$lo, cells$hi)
}
