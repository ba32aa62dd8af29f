# Tree objects: a native tree, or a brute-force set, behind an external
# pointer, with what it was built from. The pointer protects the coordinates
# the tree reads (one point per column; a tree keeps them in its leaves' order,
# and that order beside them), so that an object restored by readRDS can be
# rebuilt from them.

# The library's numbers for the kinds and rules. Choices come first in the
# order match.arg takes its default from.
tree_types <- c(kd = 0L, bd = 1L, brute = 2L)
split_rules <- c(suggest = 5L, kd = 0L, midpt = 1L, sl_midpt = 3L, fair = 2L, sl_fair = 4L)
shrink_rules <- c(suggest = 3L, none = 0L, simple = 1L, centroid = 2L)
# What the recommended rules are.
suggested <- c(split = "sl_midpt", shrink = "simple")

# The kind of object asked for, or "auto" (R/auto.R). "b" named the bd-tree
# before brute-force sets came, and still does.
choose_type <- function(value, name) {
  choose_option(if (identical(value, "b")) "bd" else value, c(names(tree_types), "auto"), name)
}

vorn_tree <- function(data, type = c("kd", "bd", "brute", "auto"),
                      split = c("suggest", "kd", "midpt", "sl_midpt", "fair", "sl_fair"),
                      shrink = c("suggest", "none", "simple", "centroid"), bucket_size = 32,
                      cl = NULL, load = NULL) {
  opts <- check_tree_options(type, split, shrink, bucket_size)
  if (!is.null(load)) {
    if (!missing(data)) stop_arg("give data or load (the workers' own rows), not both")
    if (opts$type == "auto") {
      stop_arg("type = \"auto\" looks at the data, which stay on the workers with load: ",
               "give type = \"kd\", \"bd\" or \"brute\"")
    }
    return(shard_tree_loaded(cl, load, type = opts$type, split = opts$split,
                             shrink = opts$shrink, bucket_size = opts$bucket_size))
  }
  x <- as_point_matrix(data, "data")
  if (nrow(x) < 1) stop_arg("data must have at least one row")
  opts <- resolve_auto(opts, x)
  if (!is.null(cl)) {
    return(shard_tree(x, cl, type = opts$type, split = opts$split, shrink = opts$shrink,
                      bucket_size = opts$bucket_size))
  }
  local_tree(x, opts)
}

# The kind, rules and bucket size of a tree, checked; type_name is the name of
# the argument that gives the kind.
check_tree_options <- function(type, split, shrink, bucket_size, type_name = "type") {
  list(type = choose_type(type, type_name),
       split = choose_option(split, names(split_rules), "split"),
       shrink = choose_option(shrink, names(shrink_rules), "shrink"),
       bucket_size = check_whole(bucket_size, "bucket_size"))
}

# A tree object over the checked point matrix x in this process. What a kind
# does not use is not recorded: a kd-tree has no shrinking rule, a brute-force
# set no rules and no buckets.
local_tree <- function(x, opts) {
  shrink <- if (opts$type == "bd") opts$shrink else NA_character_
  brute <- opts$type == "brute"
  split <- if (brute) NA_character_ else opts$split
  bucket_size <- if (brute) NA_integer_ else opts$bucket_size
  ptr <- build_native(x, opts$type, split, shrink, bucket_size)
  tree <- new_tree(ptr, opts$type, split, shrink, bucket_size, nrow(x), ncol(x), colnames(x))
  tree$contrast <- opts$contrast
  tree
}

# The native build (or, with ptr, the rebuild of a restored object), with the
# rules and bucket size that were not recorded passed as the library's first ones.
build_native <- function(x, type, split, shrink, bucket_size, ptr = NULL) {
  split <- if (is.na(split)) 0L else split_rules[[split]]
  shrink <- if (is.na(shrink)) 0L else shrink_rules[[shrink]]
  if (is.na(bucket_size)) bucket_size <- 1L
  if (is.null(ptr)) .Call(C_vorn_build, x, tree_types[[type]], split, shrink, bucket_size)
  else .Call(C_vorn_rebuild, ptr, tree_types[[type]], split, shrink, bucket_size)
}

new_tree <- function(ptr, type, split, shrink, bucket_size, n, d, colnames, file = NULL) {
  structure(list(ptr = ptr, type = type, split = split, shrink = shrink,
                 bucket_size = bucket_size, n = n, d = d, colnames = colnames, file = file),
            class = "vorn_tree")
}

check_tree <- function(tree) {
  if (inherits(tree, "vorn_shard_tree")) {
    stop_arg("tree is a sharded tree, whose points and trees stay on the cluster's workers: ",
             "this takes a tree held in this R session, made by vorn_tree() without cl or ",
             "by vorn_load()")
  }
  if (!inherits(tree, "vorn_tree")) {
    stop_arg("tree must be a vorn_tree made by vorn_tree() or vorn_load(), not ",
             class(tree)[1])
  }
  refuse_damaged(tree_fault(tree))
}

refuse_damaged <- function(fault) {
  if (!is.null(fault)) {
    stop_arg("this object is not a valid vorn tree (", fault, "); build it again with ",
             "vorn_tree() or read it with vorn_load()")
  }
}

# Where the fields of a valid-looking object disagree with what its live
# pointer holds (an object edited, or put together from parts of others), or
# NULL. A kd- and a bd-tree are told apart by their fields only.
native_fault <- function(tree) {
  shape <- .Call(C_vorn_shape, tree$ptr)
  holds <- if (shape[1] == 1L) "a brute-force set" else "a tree"
  if ((tree$type == "brute") != (shape[1] == 1L)) {
    return(paste0("its type is \"", tree$type, "\", but its native part is ", holds))
  }
  if (tree$n != shape[2]) {
    return(paste0("its n is ", shown(tree$n), ", but its native part holds ", shape[2], " points"))
  }
  if (tree$d != shape[3]) {
    return(paste0("its d is ", shown(tree$d), ", but its native part has ", shape[3],
                  " dimensions"))
  }
  NULL
}

# What is wrong with the fields of an object of class vorn_tree, or NULL.
tree_fault <- function(tree) {
  if (!is.list(tree)) return(paste("it is", with_article(typeof(tree)), "vector, not a list"))
  if (!inherits(tree$ptr, "externalptr")) {
    return(paste0("its ptr is ", shown_class(tree$ptr), ", not a native pointer"))
  }
  missing_fields <- setdiff(c("type", "n", "d"), names(tree))
  if (length(missing_fields) > 0) {
    return(paste0("it has no ", paste0("'", missing_fields, "'", collapse = ", ")))
  }
  if (!is_text(tree$type) || !tree$type %in% names(tree_types)) {
    return(paste0("its type is ", shown(tree$type), ", not one of ",
                  paste0("\"", names(tree_types), "\"", collapse = ", ")))
  }
  # A tree read from a dump may hold no points.
  if (!(is_count(tree$n) || identical(tree$n, 0L))) {
    return(paste0("its n is ", shown(tree$n), ", not a count of points"))
  }
  if (!is_count(tree$d)) return(paste0("its d is ", shown(tree$d), ", not a dimension"))
  rules <- list(split = names(split_rules), shrink = names(shrink_rules))
  for (field in names(rules)) {
    rule <- tree[[field]]
    if (!is_text(rule) || !(is.na(rule) || rule %in% rules[[field]])) {
      return(paste0("its ", field, " is ", shown(rule), ", not a rule's name"))
    }
  }
  if (!(length(tree$bucket_size) == 1 && (is.na(tree$bucket_size) || is_count(tree$bucket_size)))) {
    return(paste0("its bucket_size is ", shown(tree$bucket_size), ", not a bucket size"))
  }
  if (!is.null(tree$colnames) && !(is.character(tree$colnames) &&
                                   length(tree$colnames) == tree$d)) {
    return(paste0("its colnames are ", shown(tree$colnames), ", not ", tree$d, " names"))
  }
  if (!is.null(tree$file) && !is_text(tree$file)) {
    return(paste0("its file is ", shown(tree$file), ", not a file name"))
  }
  NULL
}

is_count <- function(v) is.numeric(v) && length(v) == 1 && is.finite(v) && v >= 1 && v == round(v)
is_text <- function(v) is.character(v) && length(v) == 1

# The class of a value, for messages: "a numeric", "an integer", "NULL".
shown_class <- function(value) if (is.null(value)) "NULL" else with_article(class(value)[1])

with_article <- function(word) paste(if (grepl("^[aeiou]", word)) "an" else "a", word)

# The tree's external pointer, with its tree rebuilt if the object lost it
# (saveRDS and readRDS keep the coordinates but not the native tree).
native_ptr <- function(tree) {
  check_tree(tree)
  if (!.Call(C_vorn_is_live, tree$ptr)) {
    if (!is.null(tree$file)) {
      stop_arg("this tree was read from '", tree$file, "' by vorn_load(), and its native part ",
               "does not survive saveRDS()/readRDS() or a new session: call vorn_load() again")
    }
    build_native(NULL, tree$type, tree$split, tree$shrink, tree$bucket_size, tree$ptr)
  }
  refuse_damaged(native_fault(tree))
  tree$ptr
}

vorn_save <- function(tree, file) {
  ptr <- native_ptr(tree)
  if (tree$type == "brute") {
    stop_arg("a brute-force set has no tree to save; save the data instead ",
             "(or the object itself with saveRDS())")
  }
  file <- check_file(file)
  .Call(C_vorn_write, ptr, file)
  invisible(file)
}

vorn_load <- function(file) {
  file <- check_file(file)
  if (!file.exists(file)) stop_arg("file '", file, "' does not exist")
  if (dir.exists(file)) stop_arg("file '", file, "' is a directory, not a file with a saved tree")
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
  ptr <- native_ptr(tree)
  cells <- if (tree$type == "brute") brute_cell(.Call(C_vorn_points, ptr))
           else .Call(C_vorn_cells, ptr)
  d <- ncol(cells$lo)
  colnames(cells$lo) <- paste0("lo_", seq_len(d))
  colnames(cells$hi) <- paste0("hi_", seq_len(d))
  data.frame(depth = cells$depth,
             kind = factor(c("leaf", "split", "shrink")[cells$kind],
                           levels = c("leaf", "split", "shrink")),
             parent = cells$parent, points = cells$points, cut_dim = cells$cut_dim,
             cut_val = cells$cut_val, cells$lo, cells$hi)
}

# A brute-force set as one cell: a leaf with every point, in their bounding box.
# pts holds one point per column.
brute_cell <- function(pts) {
  list(depth = 0L, kind = 1L, parent = NA_integer_, points = ncol(pts), cut_dim = NA_integer_,
       cut_val = NA_real_, lo = matrix(apply(pts, 1, min), 1), hi = matrix(apply(pts, 1, max), 1))
}
