# One call that builds a tree, queries it and drops it. Every argument is
# checked once, before the tree is built.
knn_l1 <- function(data, query = data, k = 1, eps = 0,
                   search = c("standard", "priority", "radius"),
                   tree = c("kd", "bd", "brute", "auto"), radius = NULL,
                   split = c("suggest", "kd", "midpt", "sl_midpt", "fair", "sl_fair"),
                   shrink = c("suggest", "none", "simple", "centroid"), bucket_size = 32,
                   threads = vorn_threads(), cl = NULL, exclude_self = FALSE) {
  search <- choose_option(search, c("standard", "priority", "radius"), "search")
  opts <- check_tree_options(tree, split, shrink, bucket_size, type_name = "tree")
  x <- as_point_matrix(data, "data")
  exclude_self <- check_flag(exclude_self, "exclude_self")
  if (exclude_self && !missing(query)) {
    stop_arg("exclude_self = TRUE skips each data point itself, so query must be left out")
  }
  q <- if (exclude_self) NULL else if (missing(query)) x else as_query_matrix(query, ncol(x),
                                                                              colnames(x))
  if (nrow(x) < 1) stop_arg("data must have at least one row")
  opts <- resolve_auto(opts, x)
  if (search == "radius") {
    if (is.null(radius)) stop_arg("radius must be given for the radius search")
  } else {
    if (!is.null(radius)) warning("radius is used only by search = \"radius\"; ignored",
                                  call. = FALSE)
    radius <- 0
  }
  args <- check_search(list(n = nrow(x)), q, search, k, eps, radius, 0, threads, FALSE)
  if (!is.null(cl)) {
    cluster_args <- list(k = args$k, eps = args$eps, search = search, tree = opts$type,
                         radius = if (search == "radius") args$radius, split = opts$split,
                         shrink = opts$shrink, bucket_size = opts$bucket_size,
                         threads = args$threads)
    if (exclude_self) return(knn_l1_self_on_cluster(cl, x, cluster_args))
    return(knn_l1_on_cluster(cl, x, q, cluster_args))
  }
  built <- local_tree(x, opts)
  on.exit(.Call(C_vorn_release, built$ptr))
  args$progress <- interactive()
  native_search(built$ptr, args)
}
