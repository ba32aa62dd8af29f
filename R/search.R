# Queries on a tree object.

search_kinds <- c(standard = 1L, priority = 2L, radius = 3L)

vorn_knn <- function(tree, query, k = 1, eps = 0, search = c("standard", "priority"),
                     max_visit = 0, threads = vorn_threads(), progress = interactive()) {
  search <- choose_option(search, c("standard", "priority"), "search")
  run_search(tree, query, search, k, eps, 0, max_visit, threads, progress)
}

vorn_radius <- function(tree, query, radius, k = 1, eps = 0, threads = vorn_threads(),
                        progress = interactive()) {
  if (missing(radius)) stop_arg("radius must be given")
  radius <- check_nonnegative(radius, "radius")
  run_search(tree, query, "radius", k, eps, radius, 0, threads, progress)
}

# Every argument is checked here, before native code runs: the native batch
# then has nothing to refuse.
run_search <- function(tree, query, search, k, eps, radius, max_visit, threads, progress) {
  sharded <- inherits(tree, "vorn_shard_tree")
  if (sharded) check_shard_tree(tree) else ptr <- native_ptr(tree)
  q <- as_query_matrix(query, tree$d, tree$colnames)
  args <- check_search(tree, q, search, k, eps, radius, max_visit, threads, progress)
  if (sharded) {
    return(shard_search(tree, q, search, args$k, args$eps, radius, args$max_visit, args$threads,
                        args$progress))
  }
  native_search(ptr, args)
}

# The native batch over the tree of ptr, with arguments check_search has checked.
native_search <- function(ptr, args) {
  .Call(C_vorn_search, ptr, args$q, search_kinds[[args$search]], args$k, args$eps, args$radius,
        args$max_visit, args$threads, args$progress, rownames(args$q))
}
