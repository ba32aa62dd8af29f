# One call that builds a tree, queries it and drops it.
knn_l1 <- function(data, query = data, k = 1, eps = 0,
                   search = c("standard", "priority", "radius"),
                   tree = c("kd", "bd", "brute"), radius = NULL,
                   split = c("suggest", "kd", "midpt", "sl_midpt", "fair", "sl_fair"),
                   shrink = c("suggest", "none", "simple", "centroid"), bucket_size = 1,
                   threads = vorn_threads(), cl = NULL, exclude_self = FALSE) {
  search <- choose_option(search, c("standard", "priority", "radius"), "search")
  tree <- choose_type(tree, "tree")
  x <- as_point_matrix(data, "data")
  exclude_self <- check_flag(exclude_self, "exclude_self")
  if (exclude_self && !missing(query)) {
    stop_arg("exclude_self = TRUE skips each data point itself, so query must be left out")
  }
  q <- if (missing(query)) x else as_point_matrix(query, "query")
  check_query_columns(q, ncol(x), colnames(x))
  if (nrow(x) < 1) stop_arg("data must have at least one row")
  k <- check_k(k)
  check_k_for_search(k, nrow(x) - exclude_self, search, exclude_self)
  check_results_size(nrow(q), k)
  eps <- check_nonnegative(eps, "eps")
  if (search == "radius") {
    if (is.null(radius)) stop_arg("radius must be given for the radius search")
    radius <- check_radius(radius, nrow(q))
  } else {
    if (!is.null(radius)) warning("radius is used only by search = \"radius\"; ignored",
                                  call. = FALSE)
    radius <- 0
  }
  threads <- check_threads(threads)
  if (!is.null(cl)) {
    if (exclude_self || length(radius) > 1) {
      stop_arg(if (exclude_self) "exclude_self = TRUE" else "one radius per query",
               " is not yet supported with cl")
    }
    return(knn_l1_on_cluster(cl, x, q, list(k = k, eps = eps, search = search, tree = tree,
                                            radius = if (search == "radius") radius,
                                            split = split, shrink = shrink,
                                            bucket_size = bucket_size, threads = threads)))
  }

  built <- vorn_tree(x, tree, split, shrink, bucket_size)
  on.exit(.Call(C_vorn_release, built$ptr))
  run_search(built, if (exclude_self) NULL else q, search, k, eps, radius, 0, threads,
             interactive())
}
